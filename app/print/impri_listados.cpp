/*
 * Builds the six question listings from one shared constructor and runs them over the listing
 * table. Diseno_Listado gives the measures that differ, and TFormImpriListado turns them into
 * bands, fields and print handlers. Imprimir_Listado drives a run: it opens, orders and perhaps
 * filters the table, builds the window through Nuevo_Listado, hands its report to the caller's
 * routine and then restores the table. The window keeps a plain pointer to the dataset, so the
 * table has to stay open until the report is finished with.
 */
#include "app/print/impri_listados.h"

#include <array>
#include <utility>

#include "app/core/modulo_datos.h"
#include "app/print/diseno_informe.h"
#include "app/print/form_qrep_preview.h"
#include "app/print/imprime_examen.h"
#include "app/print/imprime_respuestas.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/data_set.h"
#include "toolkit/report/report_band.h"
#include "toolkit/report/report_element.h"

namespace marvolen {

namespace {

size_t Indice(TListadoPreguntas listado) {
  return static_cast<size_t>(listado);
}

}  // namespace

bool Listado_De_Un_Tema(TListadoPreguntas listado) {
  return listado == TListadoPreguntas::SelePR || listado == TListadoPreguntas::SeleP ||
         listado == TListadoPreguntas::SeleR;
}

// SeleP, for example, has index 4 and gives "Tema Seleccionado (Sólo Preguntas)". A value outside
// the enum makes at() throw std::out_of_range instead of reading past the array.
QString Titulo_Informe_Listado(TListadoPreguntas listado) {
  static const std::array<const char*, kListadosPreguntas> titulos = {
      "Todos los Temas (Preguntas + Respuestas)", "Todos los Temas (Sólo Preguntas)",
      "Todos los Temas (Sólo Respuestas)",        "Tema Seleccionado (Preguntas + Respuestas)",
      "Tema Seleccionado (Sólo Preguntas)",       "Tema Seleccionado (Sólo Respuestas)"};
  return QString::fromUtf8(titulos.at(Indice(listado)));
}

QString Pie_Listado(TListadoPreguntas listado) {
  // The footers keep their own wording ("Respuesta" and "Pregunta" in the
  // singular in places).
  static const std::array<const char*, kListadosPreguntas> pies = {
      "Todos los Temas (Preguntas + Respuesta)", "Todos los Temas (Sólo Preguntas)",
      "Todos los Temas (Sólo Respuesta)",        "Tema Seleccionado (Pregunta + Respuesta)",
      "Tema Seleccionado (Sólo Preguntas)",      "Tema Seleccionado (Sólo Respuestas)"};
  return QString::fromUtf8(pies.at(Indice(listado)));
}

TDisenoListado Diseno_Listado(TListadoPreguntas listado) {
  TDisenoListado d;
  switch (listado) {
    case TListadoPreguntas::TodosPR:
      d.AltoDetalle = 38.9;
      d.TextoLeft = 43.9, d.TextoTop = 8.5, d.TextoAncho = 126.5, d.TextoAlto = 27.3;
      // A height above zero is what makes the constructor add the answer band; only the two PR
      // listings set one.
      d.AltoRespuesta = 6.1;
      break;
    case TListadoPreguntas::TodosP:
      d.AltoDetalle = 38.6;
      d.TextoLeft = 43.9, d.TextoTop = 6.9, d.TextoAncho = 126.5, d.TextoAlto = 29.1;
      break;
    case TListadoPreguntas::TodosR:
      d.AltoDetalle = 7.6;
      // Switches the detail band to the label and answer, so the label position below is used and
      // no picture box is created.
      d.ConPregunta = false;
      d.EtiquetaLeft = 3.4, d.EtiquetaTop = 1.7;
      d.TextoLeft = 20.3, d.TextoTop = 1.7, d.TextoAncho = 150.3, d.TextoAlto = 4.2;
      break;
    case TListadoPreguntas::SelePR:
      d.AltoDetalle = 38.6;
      d.TextoLeft = 43.9, d.TextoTop = 6.9, d.TextoAncho = 118.0, d.TextoAlto = 29.6;
      d.AltoRespuesta = 5.8;
      break;
    case TListadoPreguntas::SeleP:
      d.AltoTema = 7.1;
      d.AltoEspacioTema = 2.9;
      d.AltoDetalle = 38.6;
      d.TextoLeft = 43.9, d.TextoTop = 6.9, d.TextoAncho = 129.9, d.TextoAlto = 29.6;
      break;
    case TListadoPreguntas::SeleR:
      d.AltoDetalle = 7.7;
      d.ConPregunta = false;
      d.EtiquetaLeft = 3.4, d.EtiquetaTop = 1.6;
      d.TextoLeft = 23.8, d.TextoTop = 1.6, d.TextoAncho = 150.3, d.TextoAlto = 4.2;
      break;
  }
  return d;
}

// A null tabla means the data module's ListaPreg, so FormDatos must exist by then. The handlers
// set below capture this, which holds because the class cannot be copied and the report is its own
// member.
TFormImpriListado::TFormImpriListado(TListadoPreguntas listado, tk::TDataSet* tabla)
    : listado_(listado), tabla_(tabla ? tabla : FormDatos->ListaPreg) {
  const TDisenoListado d = Diseno_Listado(listado);
  Preparar_Informe(informe_, Titulo_Informe_Listado(listado));
  informe_.SetDataSet(tabla_);

  PageHeaderBand1 = informe_.AddBand(tk::bkPageHeader);
  Altura(PageHeaderBand1, 6.9);
  QrlTitular = Nueva_Etiqueta(PageHeaderBand1, QString(), 0.0, 1.6, 8, true);
  QrlTitular->AutoSize = false;
  QrlTitular->Stretch = true;
  QrlTitular->FullBandWidth = true;
  QrlTitular->Height = tk::Mm(3.6);
  // The title is filled in by the handler at print time, not here, so each run shows the text
  // current at that moment.
  PageHeaderBand1->BeforePrint = [this](tk::TReportBand&, bool& imprimir) {
    PageHeaderBand1BeforePrint(imprimir);
  };

  // The headers group on TEMA and then NIVEL, so the rows must arrive sorted by both;
  // Imprimir_Listado selects the index that does so.
  QRGroup1 = informe_.AddGroupHeader(QStringLiteral("TEMA"));
  Altura(QRGroup1, d.AltoTema);
  QRGroup1->Frame = tk::fsAll;
  QRGroup1->ForceNewPage = true;
  // Centred on its design box (85.2 to 94.8 mm), that is on the band.
  tk::TReportDataText* tema = Nuevo_Campo(QRGroup1, "TEMA", 85.2, 2.1, 0, 0, 9, true, false);
  tema->Alignment = tk::raCenter;
  tema->Width = tk::Mm(9.6);
  Altura(QRGroup1->AddChild(), d.AltoEspacioTema);

  QRGroup2 = informe_.AddGroupHeader(QStringLiteral("NIVEL"));
  Altura(QRGroup2, 5.8);
  QRGroup2->Color = kGrisClaro;
  QRGroup2->ReprintOnNewPage = true;
  Nueva_Etiqueta(QRGroup2, QString::fromUtf8(kTextoNivel), 1.9, 1.1, 8, false);
  Nuevo_Campo(QRGroup2, "NIVEL", 11.9, 1.1, 0, 0, 9, true, false);

  DetailBand1 = informe_.AddBand(tk::bkDetail);
  Altura(DetailBand1, d.AltoDetalle);
  DetailBand1->Frame = tk::fsAll;
  if (d.ConPregunta) {
    // The picture box ends at 2.1 + 35.7 = 37.8 mm, clear of the question text, which starts at
    // 43.9 mm in the listings that have one.
    QrImagen = Nueva_Imagen(DetailBand1, 2.1, 1.6, 35.7, 34.9);
    Nuevo_Campo(DetailBand1, "PREGUNTA", d.TextoLeft, d.TextoTop, d.TextoAncho, d.TextoAlto, 8,
                true, true);
    DetailBand1->BeforePrint = [this](tk::TReportBand&, bool& imprimir) {
      DetailBand1BeforePrint(imprimir);
    };
    // Runs before the rows are printed, so decoding is under way when the detail handler asks for
    // the first picture. QrImagen gives the box size, which must match the one Cargar uses later
    // or the decoded pictures would not be found.
    informe_.BeforePrint = [this](tk::TReport&) { imagenes_.Anticipar(tabla_, QrImagen); };
  } else {
    Nueva_Etiqueta(DetailBand1, QString::fromUtf8(kTextoRespuesta), d.EtiquetaLeft, d.EtiquetaTop,
                   8, false);
    Nuevo_Campo(DetailBand1, "RESPUESTA", d.TextoLeft, d.TextoTop, d.TextoAncho, d.TextoAlto, 8,
                true, true);
  }
  if (d.AltoRespuesta > 0) {
    ChildBand1 = DetailBand1->AddChild();
    Altura(ChildBand1, d.AltoRespuesta);
    ChildBand1->Frame = tk::fsAll;
    Nueva_Etiqueta(ChildBand1, QString::fromUtf8(kTextoRespuesta), 1.6, 1.1, 8, false);
    Nuevo_Campo(ChildBand1, "RESPUESTA", 23.8, 1.1, 150.3, 4.0, 8, true, true);
  }

  PageFooterBand1 = informe_.AddBand(tk::bkPageFooter);
  Altura(PageFooterBand1, 4.8);
  Nueva_Etiqueta(PageFooterBand1, Pie_Listado(listado), 1.3, 0.5, 8, true);
  Nuevo_Numero_Pagina(PageFooterBand1, 0.5, 8);
  Nueva_Fecha_Hora(PageFooterBand1, 0.5, 8);
}

void TFormImpriListado::PageHeaderBand1BeforePrint(bool&) {
  QrlTitular->Caption = Texto_Titular();
}

// The null test covers the answers-only listings, which have no picture box, if this public method
// is called directly.
void TFormImpriListado::DetailBand1BeforePrint(bool&) {
  if (QrImagen) imagenes_.Cargar(QrImagen, tabla_);
}

// The base class is built before the reference member, so Informe() already refers to a complete
// report here. The same holds for the five classes below.
TFormImpriTodosPR::TFormImpriTodosPR(tk::TDataSet* tabla)
    : TFormImpriListado(TListadoPreguntas::TodosPR, tabla), QrImpriTodosPR(Informe()) {}
TFormImpriTodosP::TFormImpriTodosP(tk::TDataSet* tabla)
    : TFormImpriListado(TListadoPreguntas::TodosP, tabla), QrImpriTodosP(Informe()) {}
TFormImpriTodosR::TFormImpriTodosR(tk::TDataSet* tabla)
    : TFormImpriListado(TListadoPreguntas::TodosR, tabla), QrImpriTodosR(Informe()) {}
TFormImpriSelePR::TFormImpriSelePR(tk::TDataSet* tabla)
    : TFormImpriListado(TListadoPreguntas::SelePR, tabla), QrImpriSelePR(Informe()) {}
TFormImpriSeleP::TFormImpriSeleP(tk::TDataSet* tabla)
    : TFormImpriListado(TListadoPreguntas::SeleP, tabla), QrImpriSeleP(Informe()) {}
TFormImpriSeleR::TFormImpriSeleR(tk::TDataSet* tabla)
    : TFormImpriListado(TListadoPreguntas::SeleR, tabla), QrImpriSeleR(Informe()) {}

// SeleR leaves the switch and is built by the final return, so every path yields a window. The
// caller owns it.
std::unique_ptr<TFormImpriListado> Nuevo_Listado(TListadoPreguntas listado, tk::TDataSet* tabla) {
  switch (listado) {
    case TListadoPreguntas::TodosPR:
      return std::make_unique<TFormImpriTodosPR>(tabla);
    case TListadoPreguntas::TodosP:
      return std::make_unique<TFormImpriTodosP>(tabla);
    case TListadoPreguntas::TodosR:
      return std::make_unique<TFormImpriTodosR>(tabla);
    case TListadoPreguntas::SelePR:
      return std::make_unique<TFormImpriSelePR>(tabla);
    case TListadoPreguntas::SeleP:
      return std::make_unique<TFormImpriSeleP>(tabla);
    case TListadoPreguntas::SeleR:
      break;
  }
  return std::make_unique<TFormImpriSeleR>(tabla);
}

// The doubling keeps a quote in the topic from ending the literal early: L'eau becomes Tema =
// 'L''eau'.
std::string Filtro_Tema(const QString& tema) {
  QString doblado = tema;
  doblado.replace(QLatin1Char('\''), QStringLiteral("''"));
  return (QStringLiteral("Tema = '") + doblado + QLatin1Char('\'')).toStdString();
}

void Imprimir_Listado(TListadoPreguntas listado, const QString& tema,
                      const TMostrarInforme& mostrar) {
  ordo::TOrdoTable* lista = FormDatos->ListaPreg;
  // Read before anything is changed, so that restaurar can put the same options back.
  const tk::TFilterOptions opciones = lista->FilterOptions();
  const auto restaurar = [lista, opciones] {
    lista->SetFiltered(false);
    lista->SetFilterOptions(opciones);
    lista->Close();
  };
  try {
    // A table that was already open is used as it is, but restaurar closes it all the same.
    if (!lista->Active()) lista->Open();
    lista->SetIndexName(kIndiceListados);
    if (Listado_De_Un_Tema(listado)) {
      lista->SetFilter("");
      // The text and the options are in place before filtering is turned on, so the filter takes
      // effect with both already set.
      lista->SetFilter(Filtro_Tema(tema));
      lista->SetFilterOptions(tk::TFilterOptions{tk::foNoPartialCompare});
      lista->SetFiltered(true);
    }
    // Lives only inside the try block, so the window and its report are destroyed before restaurar
    // closes the table, on success and on failure alike.
    std::unique_ptr<TFormImpriListado> ventana = Nuevo_Listado(listado, lista);
    // With an empty routine the report is built but not shown, and the table is still restored.
    if (mostrar) mostrar(ventana->Informe());
  } catch (...) {
    // The table is left unfiltered and closed however the listing ends; the
    // listing's own error is the one that goes on.
    try {
      restaurar();
    } catch (...) {
    }
    throw;
  }
  // Outside the try block: after a listing that went well, an error raised while restoring reaches
  // the caller.
  restaurar();
}

void Iniciar_Listado(TListadoPreguntas listado, const QString& tema) {
  // The table is closed as soon as this routine returns, so the report must not be used after
  // that.
  Imprimir_Listado(listado, tema, [](tk::TReport& informe) { PreviewReport(informe, true, true); });
}

}  // namespace marvolen
