#pragma once
// The exam printouts: TFormImprimeExamen prints the current exam (the rows
// of TblExamen in their current order) and TFormImprimeHExamen a saved exam
// (the rows of TblHistoExamen its filter lets through), both titled "Examen"
// and laid out alike: the exam's page header text (M_ENCABEZADO) at the top
// of each page, then one framed band per question with "Pregunta Nº:" and
// its number, the question's picture and its text, and the exam's page
// footer text (M_PIE) with the date and time at the bottom.
//
// Each owns its report (never shown as a window: the preview shows it).
// Contador counts the questions from 1 in the order they are printed: every
// run of the report starts it again, so a print after the preview numbers
// alike. The picture box shows the row's own picture or nothing.

#include <QString>

#include <cstdint>

#include "app/print/imagenes_informe.h"
#include "toolkit/report/report.h"

namespace tk {
class TDataSet;
class TReportBand;
class TReportLabel;
class TReportPicture;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kTituloExamen = "Examen";
inline constexpr const char* kTextoPreguntaNumero = "Pregunta Nº:";

// The layout both exam printouts share, over the dataset given.
class TInformeExamen {
 public:
  TInformeExamen(const TInformeExamen&) = delete;
  TInformeExamen& operator=(const TInformeExamen&) = delete;
  virtual ~TInformeExamen() = default;

  tk::TReport& Informe() { return informe_; }

  tk::TReportBand* PageHeaderBand1 = nullptr;
  tk::TReportBand* DetailBand1 = nullptr;
  tk::TReportBand* PageFooterBand1 = nullptr;
  tk::TReportLabel* QrlPregunta = nullptr;
  tk::TReportPicture* QrImagen = nullptr;
  int32_t Contador = 0;

  // Contador := 0 as each run starts, and the first rows' pictures are
  // decoded ahead.
  void InformeBeforePrint();
  // The next question: Contador + 1 in QrlPregunta and the row's picture.
  void DetailBand1BeforePrint(bool& imprimir);

 protected:
  // Alto_Pie: the page footer's height in millimetres.
  TInformeExamen(tk::TDataSet* tabla, double altoPie);

 private:
  tk::TReport informe_;
  tk::TDataSet* tabla_;
  TImagenesInforme imagenes_;
};

class TFormImprimeExamen : public TInformeExamen {
 public:
  // Tabla: TblExamen of the data module unless another is given.
  explicit TFormImprimeExamen(tk::TDataSet* tabla = nullptr);

  tk::TReport& QrImprimeExamen;
  void QrImprimeExamenBeforePrint() { InformeBeforePrint(); }
};

class TFormImprimeHExamen : public TInformeExamen {
 public:
  // Tabla: TblHistoExamen of the data module unless another is given.
  explicit TFormImprimeHExamen(tk::TDataSet* tabla = nullptr);

  tk::TReport& QrImprimeHExamen;
  void QrImprimeHExamenBeforePrint() { InformeBeforePrint(); }
};

}  // namespace marvolen
