#pragma once
// TFormListaTextos: the window that keeps and chooses the page header
// entries (TFormEncabezado) or footer entries (TFormPie): a toolbar
// (navigator, Añadir, Editar, Eliminar, Cerrar, Seleccionar) over a control
// grid showing three entries at a time, each in a read-only memo, the
// current one in maroon. Seleccionar and a double click on an entry close
// it with OK: the current record is then the choice. Cerrar, Esc and the
// close box close it without a choice. Its caption is the entry counter.
//
// The window opens its table when the caller has not, and closes it again
// when it goes, so a caller reads the choice before freeing the window.
//
// Aplicar_Encabezado and Aplicar_Pie stamp the current entry (its CODIGO
// and a copy of its text) onto every row of the current exam (TblExamen),
// in the table's order; an exam table found closed is opened and closed
// again, one found open is left open on its last row. A failure (a row
// locked elsewhere) goes to the caller, with the rows before it stamped.

#include <QString>

#include <functional>

#include "app/bank/banco_comun.h"
#include "app/core/form_base.h"

namespace tk {
class TAction;
class TDBCtrlGrid;
class TDBMemo;
class TDBNavigator;
class TDataSet;
class TDataSource;
class TPanel;
class TSpeedButton;
}  // namespace tk

namespace marvolen {

class TFormListaTextos : public tFormBase {
 public:
  ~TFormListaTextos() override;

  tk::TPanel* ToolBar1;
  tk::TDBNavigator* Navegador;
  tk::TSpeedButton* BtnAnadir;
  tk::TSpeedButton* BtnEditar;
  tk::TSpeedButton* BtnEliminar;
  tk::TSpeedButton* BtnCerrar;
  tk::TSpeedButton* SpeedButton1;
  tk::TDBCtrlGrid* DBCtrlGrid1;
  tk::TDBMemo* Memo;

  void FormShow(tk::TObject* sender);
  void FormKeyPress(tk::TObject* sender, QChar& key);
  void BtnAnadirClick(tk::TObject* sender);
  void BtnEditarClick(tk::TObject* sender);
  void BtnEliminarClick(tk::TObject* sender);
  void BtnCerrarClick(tk::TObject* sender);
  void SpeedButton1Click(tk::TObject* sender);
  void Escribir_Contador();

 protected:
  struct TDatosLista {
    const char* Nombre;
    QString Prefijo;
    tk::TDataSet* Tabla;
    tk::TDataSource* Origen;
    const char* NombreMemo;
    const char* Campo;
    TTextosVacia Vacia;
    // Shows the entry dialog in a mode.
    std::function<void(uint8_t)> Dialogo;
  };
  TFormListaTextos(QWidget* owner, TDatosLista datos);

 private:
  void Abrir(uint8_t modo);

  TDatosLista datos_;
  bool abrio_ = false;
};

class TFormEncabezado : public TFormListaTextos {
 public:
  explicit TFormEncabezado(QWidget* owner);
  tk::TDBMemo* DbmEncabezado;
};

class TFormPie : public TFormListaTextos {
 public:
  explicit TFormPie(QWidget* owner);
  tk::TDBMemo* DbmPie;
};

void Aplicar_Encabezado();
void Aplicar_Pie();

// A choosing caller's use of the lists: shows the list modally and, only
// when it closed with a choice, runs usar while the table stands on it;
// returns whether a choice was made.
bool Elegir_Encabezado(const std::function<void()>& usar);
bool Elegir_Pie(const std::function<void()>& usar);

}  // namespace marvolen
