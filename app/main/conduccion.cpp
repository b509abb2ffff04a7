/*
 * Lets an outside process steer the program: once the toolkit's driver has started, links are
 * diverted into a list and two commands are registered, one reading that list and one redirecting
 * the open preview's printer.
 */
#include "app/main/conduccion.h"

#include <QApplication>
#include <QPrinter>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <stdexcept>

#include "app/core/util_sistema.h"
#include "app/print/form_qrep_preview.h"
#include "toolkit/report/report.h"
#include "toolkit/ui/driver.h"

namespace marvolen {

namespace {

TFormQRepPreview* Vista_Previa_Abierta() {
  for (QWidget* ventana : QApplication::topLevelWidgets())
    if (auto* vista = dynamic_cast<TFormQRepPreview*>(ventana); vista && vista->isVisible())
      return vista;
  return nullptr;
}

}  // namespace

bool Iniciar_Conduccion() {
  tk::TDriver* conductor = tk::StartDriverFromEnvironment(kVariableConductor);
  if (!conductor) return false;
  // Shared because the link opener and the "enlaces" command both use the list after this function
  // has returned.
  auto enlaces = std::make_shared<QStringList>();
  SetLinkOpener([enlaces](const QString& destino) { enlaces->append(destino); });
  conductor->AddCommand(QStringLiteral("enlaces"),
                        [enlaces](const QStringList&) { return enlaces->join(u'\n'); });
  // Only sets the printer's output, so nothing is written until the preview prints; a missing name
  // or preview is reported by throwing.
  conductor->AddCommand(QStringLiteral("pdf"), [](const QStringList& campos) {
    if (campos.isEmpty() || campos[0].isEmpty()) throw std::invalid_argument("no file named");
    TFormQRepPreview* vista = Vista_Previa_Abierta();
    if (!vista || !vista->Report) throw std::runtime_error("no preview is open");
    vista->Report->Printer().setOutputFormat(QPrinter::PdfFormat);
    vista->Report->Printer().setOutputFileName(campos[0]);
    return QString();
  });
  return true;
}

}  // namespace marvolen
