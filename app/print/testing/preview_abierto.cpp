/*
 * Finds the preview window among the application's top-level widgets and drives it from a polling
 * timer, because the call that opens it blocks in a modal loop. Al_Terminar_Preview builds on
 * Cuando: it waits for a finished preview, runs the test's action and then lets go of a window
 * left open.
 */
#include "app/print/testing/preview_abierto.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "app/print/form_qrep_preview.h"
#include "toolkit/report/qr_printer.h"
#include "toolkit/report/testing/report_test_support.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace marvolen::test {

TFormQRepPreview* Preview_Abierto() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* form = dynamic_cast<TFormQRepPreview*>(w);
    if (form && form->isVisible()) return form;
  }
  return nullptr;
}

TFormQRepPreview* Preview_Terminado() {
  TFormQRepPreview* form = Preview_Abierto();
  // The comparison relies on the order of the states: psFinished and those declared after it count
  // as done.
  return form && form->Pages() && form->Pages()->State() >= tk::psFinished ? form : nullptr;
}

void Soltar_Preview() {
  if (TFormQRepPreview* form = Preview_Abierto()) {
    ADD_FAILURE() << "the preview was left open";
    delete form->Pages();
  }
}

void Cuando(std::function<bool()> condicion, std::function<void()> accion) {
  auto* timer = new QTimer(qApp);
  auto intentos = std::make_shared<int32_t>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    const bool llegado = condicion();
    // The counter grows only on misses; 4000 misses at 5 ms each give the 20 s limit. It is shared
    // through a pointer because the lambda's captures are const copies.
    if (!llegado && ++*intentos < 4000) return;
    // Stopped before the action runs, since an action that processes events would otherwise let
    // the timer fire again and repeat it.
    timer->stop();
    timer->deleteLater();
    if (llegado) {
      accion();
    } else {
      ADD_FAILURE() << "the awaited moment never came";
      Soltar_Preview();
    }
  });
  timer->start(5);
}

void Al_Terminar_Preview(std::function<void(TFormQRepPreview* form)> accion) {
  Cuando([] { return Preview_Terminado() != nullptr; },
         [accion] {
           QPointer<TFormQRepPreview> form(Preview_Abierto());
           EXPECT_TRUE(form->isModal());
           tk::test::WaitUntilActive(form.data());
           accion(form.data());
           // Finds nothing, and so adds no failure, when the action has closed the window.
           Soltar_Preview();
         });
}

QStringList Textos_Preview(const TFormQRepPreview* form) {
  QStringList textos;
  const tk::TQRPrinter* pages = form->Pages();
  if (!pages) return textos;
  for (int32_t p = 0; p < pages->PageCount(); ++p) textos += tk::test::Texts(*pages, p);
  return textos;
}

}  // namespace marvolen::test
