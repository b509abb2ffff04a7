#pragma once
// The six question listings, all over the listing table ListaPreg in its
// "Orden_Tema_Nivel" order: every topic (TFormImpriTodosPR, ...P, ...R) or
// the one topic its filter lets through (TFormImpriSelePR, ...P, ...R),
// with questions and answers (PR), questions only (P) or answers only (R).
//
// Layout: the title holder's text at the top of each page; a framed topic
// header starting a new page for each TEMA (never leaving an empty page)
// and a spacing band under it; a light grey level header for each NIVEL,
// printed again at the top of every page its level continues on; one framed
// band per question (its picture and text, or "Respuesta" and the answer),
// and in the PR listings a framed answer band under each question; at the
// bottom the listing's footer text, "Pág. n" and the date and time.
//
// Imprimir_Listado is the one way a listing starts: it opens ListaPreg,
// orders and (for one topic) filters it, shows the report through the
// routine given (the preview) and leaves the table unfiltered and closed on
// every path.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/print/imagenes_informe.h"
#include "toolkit/report/report.h"

namespace tk {
class TDataSet;
class TReportBand;
class TReportLabel;
class TReportPicture;
}  // namespace tk

namespace marvolen {

// The six listings, in menu order.
enum class TListadoPreguntas : uint8_t { TodosPR, TodosP, TodosR, SelePR, SeleP, SeleR };
inline constexpr int32_t kListadosPreguntas = 6;

inline constexpr const char* kIndiceListados = "Orden_Tema_Nivel";
inline constexpr const char* kTextoRespuesta = "Respuesta";

// Whether the listing prints one topic.
bool Listado_De_Un_Tema(TListadoPreguntas listado);
// The report's title ("Todos los Temas (Preguntas + Respuestas)", ...) and
// the text of its page footer, which differs in places.
QString Titulo_Informe_Listado(TListadoPreguntas listado);
QString Pie_Listado(TListadoPreguntas listado);

// What a listing's layout is made of, in millimetres.
struct TDisenoListado {
  double AltoTema = 8.5;         // the topic group header
  double AltoEspacioTema = 3.7;  // the spacing band under it
  double AltoDetalle = 0;
  bool ConPregunta = true;  // picture and question, else "Respuesta" and the answer
  double TextoLeft = 0, TextoTop = 0, TextoAncho = 0, TextoAlto = 0;
  double EtiquetaLeft = 0, EtiquetaTop = 0;  // "Respuesta" of an answers-only band
  double AltoRespuesta = 0;                  // the answer band under each question (0: none)
};
TDisenoListado Diseno_Listado(TListadoPreguntas listado);

// A listing's report window: one report over the dataset given.
class TFormImpriListado {
 public:
  TFormImpriListado(TListadoPreguntas listado, tk::TDataSet* tabla);
  virtual ~TFormImpriListado() = default;
  TFormImpriListado(const TFormImpriListado&) = delete;
  TFormImpriListado& operator=(const TFormImpriListado&) = delete;

  TListadoPreguntas Listado() const { return listado_; }
  tk::TReport& Informe() { return informe_; }

  tk::TReportBand* PageHeaderBand1 = nullptr;
  tk::TReportBand* QRGroup1 = nullptr;  // TEMA
  tk::TReportBand* QRGroup2 = nullptr;  // NIVEL
  tk::TReportBand* DetailBand1 = nullptr;
  tk::TReportBand* ChildBand1 = nullptr;  // the answer band of the PR listings
  tk::TReportBand* PageFooterBand1 = nullptr;
  tk::TReportLabel* QrlTitular = nullptr;
  tk::TReportPicture* QrImagen = nullptr;  // none in the answers-only listings

  void PageHeaderBand1BeforePrint(bool& imprimir);
  // The row's picture (listings with a picture box).
  void DetailBand1BeforePrint(bool& imprimir);

 private:
  TListadoPreguntas listado_;
  tk::TReport informe_;
  tk::TDataSet* tabla_;
  TImagenesInforme imagenes_;
};

// The six report windows, each its listing over ListaPreg unless another
// dataset is given.
class TFormImpriTodosPR : public TFormImpriListado {
 public:
  explicit TFormImpriTodosPR(tk::TDataSet* tabla = nullptr);
  tk::TReport& QrImpriTodosPR;
};
class TFormImpriTodosP : public TFormImpriListado {
 public:
  explicit TFormImpriTodosP(tk::TDataSet* tabla = nullptr);
  tk::TReport& QrImpriTodosP;
};
class TFormImpriTodosR : public TFormImpriListado {
 public:
  explicit TFormImpriTodosR(tk::TDataSet* tabla = nullptr);
  tk::TReport& QrImpriTodosR;
};
class TFormImpriSelePR : public TFormImpriListado {
 public:
  explicit TFormImpriSelePR(tk::TDataSet* tabla = nullptr);
  tk::TReport& QrImpriSelePR;
};
class TFormImpriSeleP : public TFormImpriListado {
 public:
  explicit TFormImpriSeleP(tk::TDataSet* tabla = nullptr);
  tk::TReport& QrImpriSeleP;
};
class TFormImpriSeleR : public TFormImpriListado {
 public:
  explicit TFormImpriSeleR(tk::TDataSet* tabla = nullptr);
  tk::TReport& QrImpriSeleR;
};

// The report window of a listing.
std::unique_ptr<TFormImpriListado> Nuevo_Listado(TListadoPreguntas listado,
                                                 tk::TDataSet* tabla = nullptr);

// Shows a report (the preview window; returns when it has closed).
using TMostrarInforme = std::function<void(tk::TReport& informe)>;

// The filter of a one-topic listing: Tema = '<tema>' with each quote in
// the text doubled.
std::string Filtro_Tema(const QString& tema);

// Starts a listing: opens ListaPreg unless it is open, sets its index
// "Orden_Tema_Nivel" and, for a one-topic listing, filters it on Tema
// (whole values only, so "Fís*" is no pattern); shows the report through
// Mostrar; then turns the filter off and closes ListaPreg, also when the
// report or the preview failed (the error goes on).
void Imprimir_Listado(TListadoPreguntas listado, const QString& tema,
                      const TMostrarInforme& mostrar);
// Imprimir_Listado shown in the preview window with printing and saving
// allowed: what the main window's listing actions and the bank's print
// menus run.
void Iniciar_Listado(TListadoPreguntas listado, const QString& tema);

}  // namespace marvolen
