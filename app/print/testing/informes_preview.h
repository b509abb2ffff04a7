#pragma once
// Small reports for the preview window's tests: numbered questions over an
// in-memory table, four framed bands of 6 cm to an A4 page, with a title in
// the page header and "Pág. n" in the footer, so a report has the number of
// pages a test asks for. A row may be made to raise when its band prints, and
// each row may run a hook as the report reaches it (to act while the report
// is still being prepared, or to slow it down).

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "toolkit/report/report.h"
#include "toolkit/report/testing/report_test_support.h"

namespace marvolen::test {

// Questions laid out on each page.
inline constexpr int32_t kPreguntasPorPagina = 4;

class TInformePreview {
 public:
  // A report of Preguntas rows (pages: Preguntas / 4, rounded up; 0 rows
  // give one page of header and footer).
  TInformePreview(int32_t preguntas, const QString& titulo);
  ~TInformePreview();
  TInformePreview(const TInformePreview&) = delete;
  TInformePreview& operator=(const TInformePreview&) = delete;

  tk::TReport& Report() { return report_; }
  // How many runs started (the report's BeforePrint).
  int32_t Runs() const { return runs_; }

  // The row (from 1) whose band raises std::runtime_error "Fallo de prueba en
  // la fila n" when it prints; 0: none.
  int32_t FilaQueFalla = 0;
  // Runs each time the report reaches a row, with the row's number.
  std::function<void(int32_t fila)> OnFila;

 private:
  tk::TReport report_;
  std::unique_ptr<tk::test::TReportData> datos_;
  int32_t runs_ = 0;
};

}  // namespace marvolen::test
