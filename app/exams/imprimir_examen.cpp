/*
 * Shows the current exam in a preview, then its answer sheet if the user agrees. One function only
 * prints and needs TblExamen open. The other wraps it, opening and sorting the table first and
 * restoring its closed state afterwards.
 */
#include "app/exams/imprimir_examen.h"

#include <QString>

#include <exception>
#include <string>

#include "app/core/avisos.h"
#include "app/core/excepcion.h"
#include "app/core/modulo_datos.h"
#include "app/print/form_qrep_preview.h"
#include "app/print/imprime_examen.h"
#include "app/print/imprime_respuestas.h"
#include "engine/dataset/ordo_table.h"

namespace marvolen {

void Imprimir_Examen_Y_Respuestas() {
  ordo::TOrdoTable* examen = FormDatos->TblExamen;
  if (!examen->Active() || examen->IsEmpty()) {
    Mensaje(QStringLiteral("Atención"), QString::fromUtf8(kTextoSinDatosImprimir), kAvisoAtencion);
    return;
  }
  {
    // The inner block destroys the exam's form before the question about the answers appears.
    TFormImprimeExamen ventana;
    PreviewReport(ventana.QrImprimeExamen, true, true);
  }
  if (!Confirmar(QString::fromUtf8(kTituloRespuestas), QString::fromUtf8(kTextoImprimirRespuestas),
                 true, kAvisoConfirmacion, kBotonesSiNo))
    return;
  TFormImprimeRespuestas hoja;
  PreviewReport(hoja.QrImprimeRespuestas, true, true);
}

void Imprimir_Examen_Generado() {
  ordo::TOrdoTable* examen = FormDatos->TblExamen;
  // Read before opening, so that only a table opened here is closed again, after printing or after
  // a failure.
  const bool abierta = examen->Active();
  try {
    if (!abierta) examen->Open();
    // An empty table skips the index, and the call below then shows the no-data message.
    if (!examen->IsEmpty()) examen->SetIndexName("Orden_Indice");
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), std::string());
    try {
      if (!abierta && examen->Active()) examen->Close();
    } catch (...) {
      // The table stays as the failure left it; its next use says why.
    }
    return;
  }
  Imprimir_Examen_Y_Respuestas();
  try {
    if (!abierta) examen->Close();
  } catch (...) {
    Excepcion.Tratar_Error(std::current_exception(), std::string());
  }
}

}  // namespace marvolen
