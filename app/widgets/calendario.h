#pragma once
// TFmCalendario: the date picker window. A month grid with month and year
// arrows (repeat buttons), a month list and a year list opened by the toggle
// buttons BtnMes and BtnAnio (or the keys M and O), a button for today and
// the chosen date written out in LblFecha. A double-click on a day or
// "Aceptar" closes it with the OK result.
//
// The lists apply a choice made with the mouse at once; a choice made with
// the keys is applied when the list is left (a private flag tells the two
// apart, since the keys move the list's selection and so click it).

#include <QString>

#include "app/widgets/calendario2000.h"
#include "app/widgets/rep_button.h"
#include "toolkit/data/date_time.h"
#include "toolkit/ui/form.h"

namespace tk {
class TButton;
class TLabel;
class TListBox;
class TPanel;
}  // namespace tk

namespace marvolen {

class TFmCalendario : public tk::TForm {
 public:
  explicit TFmCalendario(QWidget* owner);

  void SetCalendarDate(tk::TDateTime date);
  tk::TDateTime GetCalendarDate() const;

  tk::TPanel* PnlCalendario;
  tk::TSpeedButton* BtnMes;
  tk::TSpeedButton* BtnAnio;
  tRepButton* BtnMesAnt;
  tRepButton* BtnMesSig;
  tRepButton* BtnAnoAnt;
  tRepButton* BtnAnoSig;
  tk::TLabel* LblFecha;
  tCalendario2000* Cal2000;
  tk::TSpeedButton* BtnFechaHoy;
  tk::TListBox* lbMeses;
  tk::TListBox* lbAnios;
  tk::TButton* BtnAceptar;
  tk::TButton* BtnCancelar;

  void FormCreate(tk::TObject* sender);
  void FormShow(tk::TObject* sender);
  void FormActivate(tk::TObject* sender);
  void FormKeyUp(tk::TObject* sender, uint16_t& key, tk::TShiftState shift);
  void CalendarioChange(tk::TObject* sender);
  void Cal2000DblClick(tk::TObject* sender);
  void BtnMesAntClick(tk::TObject* sender);
  void BtnMesSigClick(tk::TObject* sender);
  void BtnAnoAntClick(tk::TObject* sender);
  void BtnAnoSigClick(tk::TObject* sender);
  void BtnFechaHoyClick(tk::TObject* sender);
  void BtnMesClick(tk::TObject* sender);
  void BtnAnioClick(tk::TObject* sender);
  void lbMesesClick(tk::TObject* sender);
  void lbAniosClick(tk::TObject* sender);
  void lbMesesExit(tk::TObject* sender);
  void lbAniosExit(tk::TObject* sender);
  void lbMesesKeyDown(tk::TObject* sender, uint16_t& key, tk::TShiftState shift);
  void BtnAceptarClick(tk::TObject* sender);

 private:
  void CerrarListas();
  // Shows a list under its toggle button, 12.5 items high, with its entry
  // selected and the focus in it.
  void AbrirLista(tk::TListBox* lista, int32_t entrada);
  bool clickRaton_ = true;  // false: the list's click came from a key
};

}  // namespace marvolen
