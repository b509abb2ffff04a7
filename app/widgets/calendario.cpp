/*
 * Builds the date picker window in code and connects its controls. The grid Cal2000 holds the
 * chosen date; arrows, lists and the today button only move it, and its OnChange comes back to
 * CalendarioChange, which rewrites the label. A list counts as open while its toggle button is
 * down, so handlers read and set that state together with the list's visibility. The flag
 * clickRaton_ links the lists' key, click and exit handlers: a key clears it, and the click
 * handler then waits instead of applying the entry.
 */
#include "app/widgets/calendario.h"

#include <cmath>

#include "app/core/util_sistema.h"
#include "toolkit/ui/button.h"
#include "toolkit/ui/label.h"
#include "toolkit/ui/list_box.h"
#include "toolkit/ui/panel.h"
#include "toolkit/ui/speed_button.h"

namespace marvolen {

namespace {

// Order matters: the list position plus one is taken as the month number.
const char* const kMeses[12] = {"Enero",      "Febrero", "Marzo",     "Abril",
                                "Mayo",       "Junio",   "Julio",     "Agosto",
                                "Septiembre", "Octubre", "Noviembre", "Diciembre"};

// The first year also converts between list positions and years, so FormCreate, BtnAnioClick and
// lbAniosClick must all use it: 2024 is entry 124.
inline constexpr int32_t kPrimerAnio = 1900;
inline constexpr int32_t kUltimoAnio = 2099;
inline constexpr uint16_t kPausaFlechas = 100;

tRepButton* Flecha(QWidget* parent, const char* name, const QString& caption, const QString& hint,
                   int32_t left) {
  auto* button = new tRepButton(parent);
  button->SetName(QString::fromLatin1(name));
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetfRepeticion(true);
  button->SetRepeatPause(kPausaFlechas);
  button->SetBounds(left, 8, 26, 24);
  return button;
}

// The two toggles get different groups, so neither releases the other; BtnMesClick and
// BtnAnioClick do that themselves.
tk::TSpeedButton* Conmutador(QWidget* parent, const char* name, const QString& caption,
                             const QString& hint, int32_t group, int32_t left) {
  auto* button = new tk::TSpeedButton(parent);
  button->SetName(QString::fromLatin1(name));
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetGroupIndex(group);
  button->SetAllowAllUp(true);
  button->SetBounds(left, 8, 60, 24);
  return button;
}

// The list starts hidden and its height here is provisional: AbrirLista sets the real one on
// opening.
tk::TListBox* Lista(QWidget* parent, const char* name, const QString& hint, int32_t left) {
  auto* list = new tk::TListBox(parent);
  list->SetName(QString::fromLatin1(name));
  list->SetHint(hint);
  list->SetBounds(left, 34, 110, 100);
  list->Hide();
  return list;
}

}  // namespace

TFmCalendario::TFmCalendario(QWidget* owner) : tk::TForm(owner) {
  SetName(QStringLiteral("FmCalendario"));
  SetCaption(QStringLiteral("Seleccionar una fecha"));
  SetBorderStyle(tk::bsDialog);
  SetBorderIcons(tk::biSystemMenu);
  SetPosition(tk::poScreenCenter);
  // FormKeyUp must react to M and O whichever control has the focus.
  SetKeyPreview(true);
  SetClientSize(382, 330);

  PnlCalendario = new tk::TPanel(this);
  PnlCalendario->SetName(QStringLiteral("PnlCalendario"));
  PnlCalendario->SetBevelOuter(tk::bvLowered);
  PnlCalendario->SetBounds(8, 8, 366, 276);

  BtnMesAnt =
      Flecha(PnlCalendario, "BtnMesAnt", QStringLiteral("<"), QStringLiteral("Mes anterior"), 8);
  BtnMes = Conmutador(PnlCalendario, "BtnMes", QStringLiteral("&Mes"),
                      QStringLiteral("Cambiar el mes"), 1, 36);
  BtnMesSig =
      Flecha(PnlCalendario, "BtnMesSig", QStringLiteral(">"), QStringLiteral("Mes siguiente"), 98);
  BtnAnoAnt =
      Flecha(PnlCalendario, "BtnAnoAnt", QStringLiteral("<"), QStringLiteral("Año anterior"), 242);
  BtnAnio = Conmutador(PnlCalendario, "BtnAnio", QStringLiteral("Añ&o"),
                       QStringLiteral("Cambiar el año"), 2, 270);
  BtnAnoSig =
      Flecha(PnlCalendario, "BtnAnoSig", QStringLiteral(">"), QStringLiteral("Año siguiente"), 332);

  LblFecha = new tk::TLabel(PnlCalendario);
  LblFecha->SetName(QStringLiteral("LblFecha"));
  LblFecha->SetAutoSize(false);
  LblFecha->SetAlignment(tk::taCenter);
  LblFecha->SetLayout(tk::tlCenter);
  LblFecha->SetTransparent(false);
  LblFecha->SetColor(tk::clNavy);
  LblFecha->SetFontColor(tk::clWhite);
  LblFecha->SetHint(QStringLiteral("Fecha seleccionada"));
  LblFecha->SetBounds(8, 38, 350, 22);

  Cal2000 = new tCalendario2000(PnlCalendario);
  Cal2000->SetName(QStringLiteral("Cal2000"));
  Cal2000->SetColor(tk::clWhite);
  // Monday has to stay the first day, because tCalendario2000 colours the weekend by column
  // number.
  Cal2000->SetStartOfWeek(1);
  Cal2000->SetColorFontFiesta(tk::clRed);
  Cal2000->SetfMarcarDiaSelec(true);
  Cal2000->SetBounds(8, 64, 350, 172);

  BtnFechaHoy = new tk::TSpeedButton(PnlCalendario);
  BtnFechaHoy->SetName(QStringLiteral("BtnFechaHoy"));
  BtnFechaHoy->SetHint(QStringLiteral("Seleccionar la fecha de hoy"));
  BtnFechaHoy->SetBounds(8, 242, 350, 26);

  lbMeses = Lista(PnlCalendario, "lbMeses", QStringLiteral("Seleccionar un mes"), 36);
  for (const char* mes : kMeses) lbMeses->AddItem(QString::fromUtf8(mes));
  lbAnios = Lista(PnlCalendario, "lbAnios", QStringLiteral("Seleccionar un año"), 250);

  BtnAceptar = new tk::TButton(this);
  BtnAceptar->SetName(QStringLiteral("BtnAceptar"));
  BtnAceptar->SetCaption(QStringLiteral("&Aceptar"));
  BtnAceptar->SetDefault(true);
  BtnAceptar->SetBounds(104, 294, 84, 28);
  BtnCancelar = new tk::TButton(this);
  BtnCancelar->SetName(QStringLiteral("BtnCancelar"));
  BtnCancelar->SetCaption(QStringLiteral("&Cancelar"));
  BtnCancelar->SetCancel(true);
  // Cancelling needs no handler, but it does not restore an earlier date either: GetCalendarDate
  // keeps returning what the grid last selected.
  BtnCancelar->SetModalResult(tk::mrCancel);
  BtnCancelar->SetBounds(196, 294, 84, 28);

  OnCreate = [this](tk::TObject* s) { FormCreate(s); };
  OnShow = [this](tk::TObject* s) { FormShow(s); };
  OnActivate = [this](tk::TObject* s) { FormActivate(s); };
  OnKeyUp = [this](tk::TObject* s, uint16_t& key, tk::TShiftState shift) {
    FormKeyUp(s, key, shift);
  };
  Cal2000->OnChange = [this](tk::TObject* s) { CalendarioChange(s); };
  Cal2000->OnDblClick = [this](tk::TObject* s) { Cal2000DblClick(s); };
  BtnMesAnt->OnClick = [this](tk::TObject* s) { BtnMesAntClick(s); };
  BtnMesSig->OnClick = [this](tk::TObject* s) { BtnMesSigClick(s); };
  BtnAnoAnt->OnClick = [this](tk::TObject* s) { BtnAnoAntClick(s); };
  BtnAnoSig->OnClick = [this](tk::TObject* s) { BtnAnoSigClick(s); };
  BtnFechaHoy->OnClick = [this](tk::TObject* s) { BtnFechaHoyClick(s); };
  BtnMes->OnClick = [this](tk::TObject* s) { BtnMesClick(s); };
  BtnAnio->OnClick = [this](tk::TObject* s) { BtnAnioClick(s); };
  lbMeses->OnClick = [this](tk::TObject* s) { lbMesesClick(s); };
  lbAnios->OnClick = [this](tk::TObject* s) { lbAniosClick(s); };
  lbMeses->OnExit = [this](tk::TObject* s) { lbMesesExit(s); };
  lbAnios->OnExit = [this](tk::TObject* s) { lbAniosExit(s); };
  // One handler serves both lists, since it only clears the shared flag.
  auto keyDown = [this](tk::TObject* s, uint16_t& key, tk::TShiftState shift) {
    lbMesesKeyDown(s, key, shift);
  };
  lbMeses->OnKeyDown = keyDown;
  lbAnios->OnKeyDown = keyDown;
  BtnAceptar->OnClick = [this](tk::TObject* s) { BtnAceptarClick(s); };
  // The grid took today's date in its own constructor, before OnChange was connected, so the label
  // must be filled by hand.
  CalendarioChange(Cal2000);
}

void TFmCalendario::SetCalendarDate(tk::TDateTime date) {
  Cal2000->SetCalendarDate(date);
  // Needed because the grid fires no OnChange when it already holds this date; otherwise the label
  // is just written again with the same text.
  CalendarioChange(Cal2000);
}

tk::TDateTime TFmCalendario::GetCalendarDate() const {
  return Cal2000->CalendarDate();
}

// Adds 200 entries, 1900 at position 0 to 2099 at 199. Running it twice would add the years again
// and break the rule that position plus 1900 is the year.
void TFmCalendario::FormCreate(tk::TObject*) {
  for (int32_t anio = kPrimerAnio; anio <= kUltimoAnio; ++anio)
    lbAnios->AddItem(QString::number(anio));
}

// A key pressed in a list during an earlier showing must not make the first mouse choice be
// ignored.
void TFmCalendario::FormShow(tk::TObject*) {
  clickRaton_ = true;
}

// The caption is rebuilt at each activation, so it follows the clock if the day changes while the
// window exists.
void TFmCalendario::FormActivate(tk::TObject*) {
  BtnFechaHoy->SetCaption(QStringLiteral("Fecha de Hoy: ") +
                          QString::fromStdString(tk::DateToText(FechaDeHoy())));
}

void TFmCalendario::FormKeyUp(tk::TObject*, uint16_t& key, tk::TShiftState) {
  if (key == 'M' && !lbMeses->Visible()) {
    // The click handler decides between opening and closing from the button's state, so the button
    // goes down before the call.
    BtnMes->SetDown(true);
    BtnMesClick(BtnMes);
  } else if (key == 'O' && !lbAnios->Visible()) {
    BtnAnio->SetDown(true);
    BtnAnioClick(BtnAnio);
  }
}

// The year is padded to four digits, so 987 is written as 0987.
void TFmCalendario::CalendarioChange(tk::TObject*) {
  const QString mes = QString::fromStdString(Nombre_Mes(Cal2000->Month(), true));
  LblFecha->SetCaption(QString::number(Cal2000->Day()) + QStringLiteral(" de ") + mes +
                       QStringLiteral(" de ") +
                       QStringLiteral("%1").arg(Cal2000->Year(), 4, 10, QChar(u'0')));
}

// Only a double-click on a day accepts; the day names and the empty cells are ignored.
void TFmCalendario::Cal2000DblClick(tk::TObject*) {
  int32_t column = 0, row = 0;
  if (!Cal2000->MouseToCell(Cal2000->LastMousePos(), column, row)) return;
  if (row > 0 && Cal2000->DayAt(column, row) != 0) BtnAceptar->Click();
}

void TFmCalendario::CerrarListas() {
  if (BtnMes->Down()) {
    BtnMes->SetDown(false);
    lbMeses->Hide();
  }
  if (BtnAnio->Down()) {
    BtnAnio->SetDown(false);
    lbAnios->Hide();
  }
}

void TFmCalendario::BtnMesAntClick(tk::TObject*) {
  // The lists close before the date moves, here and in the other arrow handlers. Leaving a list
  // applies its highlighted entry, which could undo a step already made.
  CerrarListas();
  Cal2000->PrevMonth();
}

void TFmCalendario::BtnMesSigClick(tk::TObject*) {
  CerrarListas();
  Cal2000->NextMonth();
}

void TFmCalendario::BtnAnoAntClick(tk::TObject*) {
  CerrarListas();
  Cal2000->PrevYear();
}

void TFmCalendario::BtnAnoSigClick(tk::TObject*) {
  CerrarListas();
  Cal2000->NextYear();
}

void TFmCalendario::BtnFechaHoyClick(tk::TObject*) {
  CerrarListas();
  SetCalendarDate(FechaDeHoy());
}

void TFmCalendario::AbrirLista(tk::TListBox* lista, int32_t entrada) {
  lista->SetItemIndex(entrada);
  // Qt gives a negative size hint when the row does not exist, so an empty list falls back to 16
  // pixels. With 16, the height is 200 plus both frame edges.
  const int32_t alto = lista->sizeHintForRow(0) > 0 ? lista->sizeHintForRow(0) : 16;
  lista->SetHeight(static_cast<int32_t>(std::lround(12.5 * alto)) + 2 * lista->frameWidth());
  lista->Show();
  lista->BringToFront();
  // Focus comes last, since a hidden list cannot take it, and the exit handlers depend on the list
  // having had it.
  lista->SetFocus();
}

void TFmCalendario::BtnMesClick(tk::TObject*) {
  // Only one list may be open, so the other is closed first. The button's own state has already
  // changed by now and tells whether to open or close.
  if (BtnAnio->Down()) {
    BtnAnio->SetDown(false);
    lbAnios->Hide();
  }
  if (BtnMes->Down())
    AbrirLista(lbMeses, Cal2000->Month() - 1);
  else
    lbMeses->Hide();
}

void TFmCalendario::BtnAnioClick(tk::TObject*) {
  if (BtnMes->Down()) {
    BtnMes->SetDown(false);
    lbMeses->Hide();
  }
  if (BtnAnio->Down())
    AbrirLista(lbAnios, Cal2000->Year() - kPrimerAnio);
  else
    lbAnios->Hide();
}

void TFmCalendario::lbMesesClick(tk::TObject*) {
  // This click came from a key moving the selection: the flag is reset and the list stays open,
  // with the grid unchanged.
  if (!clickRaton_) {
    clickRaton_ = true;
    return;
  }
  // No selection is -1, which becomes 0 and leaves the grid alone. Otherwise the target is 1 to
  // 12, so the steps never cross into another year. Each step clamps the day: from 31 March to
  // January, passing February leaves 28 or 29.
  const int32_t elegido = lbMeses->ItemIndex() + 1;
  if (elegido >= 1) {
    while (Cal2000->Month() > elegido) Cal2000->PrevMonth();
    while (Cal2000->Month() < elegido) Cal2000->NextMonth();
  }
  BtnMes->SetDown(false);
  lbMeses->Hide();
}

void TFmCalendario::lbAniosClick(tk::TObject*) {
  if (!clickRaton_) {
    clickRaton_ = true;
    return;
  }
  // Without a selection the year stays as it is, but the list still closes.
  if (lbAnios->ItemIndex() >= 0) {
    const int32_t elegido = kPrimerAnio + lbAnios->ItemIndex();
    while (Cal2000->Year() > elegido) Cal2000->PrevYear();
    while (Cal2000->Year() < elegido) Cal2000->NextYear();
  }
  BtnAnio->SetDown(false);
  lbAnios->Hide();
}

void TFmCalendario::lbMesesExit(tk::TObject* sender) {
  // Setting the flag makes the click handler apply an entry chosen with the keys instead of
  // returning early. Its exit twin for the years does the same.
  clickRaton_ = true;
  lbMesesClick(sender);
  Cal2000->SetFocus();
}

void TFmCalendario::lbAniosExit(tk::TObject* sender) {
  clickRaton_ = true;
  lbAniosClick(sender);
  Cal2000->SetFocus();
}

void TFmCalendario::lbMesesKeyDown(tk::TObject*, uint16_t&, tk::TShiftState) {
  clickRaton_ = false;
}

void TFmCalendario::BtnAceptarClick(tk::TObject*) {
  // Taking the focus makes an open list run its exit handler, so a pending choice reaches the grid
  // before the window closes. That handler may send the focus to the grid, and then the window
  // stays open.
  BtnAceptar->SetFocus();
  if (BtnAceptar->Focused()) SetModalResult(tk::mrOk);
}

}  // namespace marvolen
