#include "app/exams/sorteo.h"

#include <exception>
#include <utility>

#include "app/core/modulo_datos.h"
#include "engine/dataset/ordo_table.h"
#include "platform/random.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/field.h"
#include "toolkit/data/variant.h"

namespace marvolen {

int32_t Sorteo_Total = 0;
int32_t Sorteo_Cantidad = 0;
int32_t Sorteo_Numero = 0;
std::string Nivel_Seleccionado;

namespace {

// The fields copied from a question into the pool, and from the pool into
// the exam.
constexpr const char* kCamposCopiados[] = {"TEMA",   "NIVEL",  "PREGUNTA", "RESPUESTA",
                                           "IMAGEN", "CAMINO", "CODTEMA",  "CODNIVEL"};

int32_t Entero(tk::TDataSet* tabla, const char* campo) {
  return tabla->FieldByName(campo)->AsInteger();
}

std::string Texto(tk::TDataSet* tabla, const char* campo) {
  return tabla->FieldByName(campo)->AsString();
}

void Copiar(tk::TDataSet* origen, tk::TDataSet* destino, const char* campo) {
  tk::TField* desde = origen->FieldByName(campo);
  tk::TField* hacia = destino->FieldByName(campo);
  // A memo between two tables that keep text in one code page goes over as
  // its stored bytes, with no conversion to UTF-8 and back.
  const auto* memoDesde = dynamic_cast<const tk::TBlobField*>(desde);
  auto* memoHacia = dynamic_cast<tk::TBlobField*>(hacia);
  if (memoDesde != nullptr && memoHacia != nullptr && memoDesde->IsText() == memoHacia->IsText() &&
      desde->CodePage() == hacia->CodePage()) {
    if (desde->IsNull())
      memoHacia->Clear();
    else
      memoHacia->SetBytes(memoDesde->Bytes());
    return;
  }
  hacia->SetValue(desde->Value());
}

// Cancels an unfinished insert or edit and closes the table; never raises
// (it runs while another error is on its way).
void Cerrar_Sin_Error(tk::TDataSet* tabla) noexcept {
  try {
    if (tabla->Active() && tabla->State() != tk::dsBrowse) tabla->Cancel();
  } catch (...) {
  }
  try {
    tabla->Close();
  } catch (...) {
  }
}

// A table opened exclusively for the length of a routine, shared again
// afterwards (closed first if an error left it open).
class TExclusiva {
 public:
  explicit TExclusiva(ordo::TOrdoTable* tabla) : tabla_(tabla) { tabla_->SetExclusive(true); }
  ~TExclusiva() {
    Cerrar_Sin_Error(tabla_);
    try {
      tabla_->SetExclusive(false);
    } catch (...) {
    }
  }
  TExclusiva(const TExclusiva&) = delete;
  TExclusiva& operator=(const TExclusiva&) = delete;

 private:
  ordo::TOrdoTable* tabla_;
};

// Opens a table for the length of a routine and closes it again on every
// path (an error first cancels what it left unposted).
class TAbierta {
 public:
  explicit TAbierta(tk::TDataSet* tabla) : tabla_(tabla) { tabla_->Open(); }
  ~TAbierta() { Cerrar_Sin_Error(tabla_); }
  TAbierta(const TAbierta&) = delete;
  TAbierta& operator=(const TAbierta&) = delete;

 private:
  tk::TDataSet* tabla_;
};

// Filters TablaPreguntas on the pool of a proposal (the filter cleared first).
void Filtrar_Preguntas(const std::string& filtro) {
  ordo::TOrdoTable* preguntas = FormDatos->TablaPreguntas;
  preguntas->SetFiltered(false);
  preguntas->SetFilter(std::string());
  preguntas->SetFilter(filtro);
  preguntas->SetFiltered(!filtro.empty());
}

// The filter of the current row of TablaResumen.
std::string Filtro_Fila_Resumen() {
  tk::TDataSet* resumen = FormDatos->TablaResumen;
  const bool conNivel = !Texto(resumen, "NIVEL").empty();
  return Filtro_Propuesta(Entero(resumen, "CODTEMA"), conNivel,
                          conNivel ? Entero(resumen, "CODNIVEL") : 0);
}

std::string Nombre_Propuesta(const std::string& tema, const std::string& nivel) {
  return nivel.empty() ? tema : tema + " " + nivel;
}

// Appends the Auxiliar row of the current topic (TablaPreguntas filtered on
// its questions, at least one).
void Anadir_Auxiliar(bool conNivel) {
  tk::TDataSet* aux = FormDatos->TblAux;
  tk::TDataSet* preguntas = FormDatos->TablaPreguntas;
  aux->Append();
  try {
    aux->FieldByName("TEMA")->SetAsString(Texto(FormDatos->TablaTemas, "TEMA"));
    if (conNivel) {
      aux->FieldByName("NIVEL")->SetAsString(Texto(FormDatos->TablaNiveles, "NIVEL"));
      aux->FieldByName("CODNIVEL")->SetAsInteger(Entero(FormDatos->TablaNiveles, "CODIGO"));
    }
    aux->FieldByName("PREGUNTAS")->SetAsInteger(preguntas->RecordCount());
    preguntas->First();
    aux->FieldByName("CODTEMA")->SetAsInteger(Entero(preguntas, "CODTEMA"));
    aux->Post();
  } catch (...) {
    if (aux->State() != tk::dsBrowse) aux->Cancel();
    throw;
  }
}

void Rellenar(bool conNivel) {
  tk::TDataSet* temas = FormDatos->TablaTemas;
  tk::TDataSet* niveles = FormDatos->TablaNiveles;
  if (conNivel && (!niveles->Active() || niveles->IsEmpty())) return;
  const int32_t codNivel = conNivel ? Entero(niveles, "CODIGO") : 0;
  temas->First();
  while (!temas->Eof()) {
    Filtrar_Preguntas(Filtro_Propuesta(Entero(temas, "CODIGO"), conNivel, codNivel));
    if (!FormDatos->TablaPreguntas->IsEmpty()) Anadir_Auxiliar(conNivel);
    temas->Next();
  }
}

void Borrar_Filas(tk::TDataSet* tabla) {
  tabla->First();
  while (!tabla->IsEmpty()) tabla->Delete();
}

}  // namespace

void Rellenar_Auxiliar() {
  Rellenar(false);
}

void Rellenar_Auxiliar_Nivel() {
  Rellenar(true);
}

void Vaciar_Auxiliar() {
  Borrar_Filas(FormDatos->TblAux);
}

void Limpiar_Resumen() {
  Borrar_Filas(FormDatos->TblResumen);
}

void Vaciar_Numeros_Puente() {
  FormDatos->TblNumeros->EmptyTable();
  FormDatos->TblPuente->EmptyTable();
}

std::string Filtro_Propuesta(int32_t codTema, bool conNivel, int32_t codNivel) {
  std::string filtro = "CodTema = " + std::to_string(codTema);
  if (conNivel) filtro += " and CodNivel = " + std::to_string(codNivel);
  return filtro;
}

void Llenar_Puente() {
  ordo::TOrdoTable* puente = FormDatos->TblPuente;
  tk::TDataSet* preguntas = FormDatos->TablaPreguntas;
  // The pool is this generation's alone (Puente was just emptied, which
  // needs the table to itself): held exclusively, its rows are written out
  // once at the close rather than locked, journalled and flushed at each.
  TExclusiva exclusiva(puente);
  TAbierta abierta(puente);
  Filtrar_Preguntas(Filtro_Fila_Resumen());
  int32_t orden = 0;
  preguntas->First();
  while (!preguntas->Eof()) {
    puente->Append();
    puente->FieldByName("ORDEN")->SetAsInteger(++orden);
    for (const char* campo : kCamposCopiados) Copiar(preguntas, puente, campo);
    puente->FieldByName("NUMPREGUNTA")->SetAsInteger(Entero(preguntas, "CODIGO"));
    puente->Post();
    preguntas->Next();
  }
  // The write-out: its failure is the fill's.
  puente->Close();
}

void Anadir_Numero(int32_t x) {
  tk::TDataSet* numeros = FormDatos->TblNumeros;
  numeros->Append();
  numeros->FieldByName("NUMERO")->SetAsInteger(x);
  numeros->Post();
}

bool Numero_Repetido(int32_t x) {
  tk::TDataSet* numeros = FormDatos->TNumeros;
  TAbierta abierta(numeros);
  numeros->First();
  while (!numeros->Eof()) {
    if (Entero(numeros, "NUMERO") == x) return true;
    numeros->Next();
  }
  return false;
}

void Sortear_Preguntas() {
  TAbierta numeros(FormDatos->TblNumeros);
  TAbierta puente(FormDatos->TblPuente);
  tk::TDataSet* resumen = FormDatos->TablaResumen;
  Sorteo_Total = FormDatos->TblPuente->RecordCount();
  Sorteo_Cantidad = Entero(resumen, "PREGUNTAS");
  if (Sorteo_Cantidad <= 0) return;
  if (Sorteo_Cantidad > Sorteo_Total) {
    TPropuestaCorta corta{Texto(resumen, "TEMA"), Texto(resumen, "NIVEL"), Sorteo_Cantidad,
                          Sorteo_Total};
    throw tk::EDatabaseError(Texto_Propuestas_Cortas({corta}).toStdString());
  }
  // Uniform over 1..N; a number already taken is drawn again. K <= N, so
  // each redraw loop ends.
  for (int32_t i = 0; i < Sorteo_Cantidad; ++i) {
    do {
      Sorteo_Numero =
          static_cast<int32_t>(platform::Random(static_cast<uint32_t>(Sorteo_Total))) + 1;
    } while (i > 0 && Numero_Repetido(Sorteo_Numero));
    Anadir_Numero(Sorteo_Numero);
  }
}

int32_t Indice_Aleatorio() {
  return static_cast<int32_t>(platform::Random(kMaximoIndice)) + 1;
}

void Pasar_a_Examen() {
  tk::TDataSet* numeros = FormDatos->TblNumeros;
  ordo::TOrdoTable* puente = FormDatos->TblPuente;
  ordo::TOrdoTable* examen = FormDatos->TblExamen;
  // Puente and Examen are this generation's alone (both were emptied with
  // the table to themselves, Examen's other component is closed): held
  // exclusively, the exam's rows are written out once at the close.
  TExclusiva exclusivaPuente(puente);
  TExclusiva exclusivaExamen(examen);
  TAbierta abiertaNumeros(numeros);
  TAbierta abiertaPuente(puente);
  TAbierta abiertaExamen(examen);
  examen->SetIndexName("Orden_Indice");
  numeros->First();
  while (!numeros->Eof()) {
    if (puente->Locate("Orden", tk::Variant(Entero(numeros, "NUMERO")), {})) {
      examen->Append();
      for (const char* campo : kCamposCopiados) Copiar(puente, examen, campo);
      examen->FieldByName("NUMPREGUNTA")->SetAsInteger(Entero(puente, "NUMPREGUNTA"));
      examen->FieldByName("CODIGO")->SetAsInteger(Entero(puente, "ORDEN"));
      examen->FieldByName("INDICE")->SetAsInteger(Indice_Aleatorio());
      examen->Post();
    }
    numeros->Next();
  }
  // The write-out: its failure is the generation's.
  examen->Close();
  puente->Close();
}

QString Texto_Propuestas_Cortas(const std::vector<TPropuestaCorta>& cortas) {
  QString texto = QString::fromUtf8(kTextoInsuficientes);
  for (const TPropuestaCorta& corta : cortas)
    texto += QStringLiteral("\n%1: pedidas %2, disponibles %3")
                 .arg(QString::fromStdString(Nombre_Propuesta(corta.Tema, corta.Nivel)))
                 .arg(corta.Pedidas)
                 .arg(corta.Disponibles);
  return texto;
}

void Vaciar_Tabla_Examen() {
  FormDatos->TblExamen->Close();
  FormDatos->TablaExamen->Close();
  FormDatos->TblExamen->EmptyTable();
}

namespace {

std::vector<TPropuestaCorta> Propuestas_Cortas() {
  std::vector<TPropuestaCorta> cortas;
  tk::TDataSet* resumen = FormDatos->TablaResumen;
  resumen->First();
  while (!resumen->Eof()) {
    const int32_t pedidas = Entero(resumen, "PREGUNTAS");
    if (pedidas > 0) {
      Filtrar_Preguntas(Filtro_Fila_Resumen());
      const int32_t disponibles = FormDatos->TablaPreguntas->RecordCount();
      if (pedidas > disponibles)
        cortas.push_back({Texto(resumen, "TEMA"), Texto(resumen, "NIVEL"), pedidas, disponibles});
    }
    resumen->Next();
  }
  return cortas;
}

}  // namespace

TGeneracion Generar_Examen(const TAvisosGeneracion& avisos) {
  TGeneracion generacion;
  Vaciar_Tabla_Examen();
  try {
    TAbierta resumen(FormDatos->TablaResumen);
    tk::TDataSet* filas = FormDatos->TablaResumen;
    if (filas->IsEmpty()) {
      generacion.Resultado = TResultadoGeneracion::SinPropuestas;
      return generacion;
    }
    generacion.Cortas = Propuestas_Cortas();
    if (!generacion.Cortas.empty()) {
      generacion.Resultado = TResultadoGeneracion::Insuficiente;
      return generacion;
    }
    if (avisos.Empezar) avisos.Empezar();
    int32_t posicion = 0;
    filas->First();
    while (!filas->Eof()) {
      posicion += kPasoProgreso;
      Vaciar_Numeros_Puente();
      Llenar_Puente();
      Sortear_Preguntas();
      Pasar_a_Examen();
      if (avisos.Progreso) avisos.Progreso(posicion);
      filas->Next();
    }
  } catch (...) {
    // No half exam stays behind.
    const std::exception_ptr error = std::current_exception();
    try {
      Vaciar_Tabla_Examen();
    } catch (...) {
    }
    std::rethrow_exception(error);
  }
  generacion.Resultado = TResultadoGeneracion::Generado;
  return generacion;
}

}  // namespace marvolen
