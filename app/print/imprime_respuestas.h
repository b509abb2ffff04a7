#pragma once
// TFormImprimeRespuestas: the answer sheet of the current exam (the rows of
// TblExamen in their current order), titled "Examen". Each page starts with
// the title holder's text, a framed "RESPUESTAS CORRECTAS" and a spacing
// band; a light grey header opens each run of rows of one topic (CODTEMA)
// and of one level (CODNIVEL) inside it, in print order, so one topic may
// head several groups; the level header is left out for a row without a
// level. Each question is one framed line: "Pregunta Nº:", its number and
// its answer.
//
// Contador numbers the questions from 1 in print order, as the exam report
// does, and starts again with every run.

#include <cstdint>

#include "toolkit/report/report.h"

namespace tk {
class TDataSet;
class TReportBand;
class TReportLabel;
}  // namespace tk

namespace marvolen {

inline constexpr const char* kTextoRespuestasCorrectas = "RESPUESTAS CORRECTAS";
inline constexpr const char* kTextoNivel = "Nivel:";

class TFormImprimeRespuestas {
 public:
  // Tabla: TblExamen of the data module unless another is given.
  explicit TFormImprimeRespuestas(tk::TDataSet* tabla = nullptr);
  TFormImprimeRespuestas(const TFormImprimeRespuestas&) = delete;
  TFormImprimeRespuestas& operator=(const TFormImprimeRespuestas&) = delete;

  tk::TReport& Informe() { return QrImprimeRespuestas; }

  tk::TReport QrImprimeRespuestas;
  tk::TReportBand* PageHeaderBand1 = nullptr;
  tk::TReportBand* ChildBand1 = nullptr;
  tk::TReportBand* ChildBand2 = nullptr;
  tk::TReportBand* QRGroup1 = nullptr;
  tk::TReportBand* QRGroup2 = nullptr;
  tk::TReportBand* DetailBand1 = nullptr;
  tk::TReportLabel* QrlTitular = nullptr;
  tk::TReportLabel* QrlPregunta = nullptr;
  int32_t Contador = 0;

  void QrImprimeRespuestasBeforePrint();
  void PageHeaderBand1BeforePrint(bool& imprimir);
  void QRGroup2BeforePrint(bool& imprimir);
  void DetailBand1BeforePrint(bool& imprimir);

 private:
  tk::TDataSet* tabla_;
};

}  // namespace marvolen
