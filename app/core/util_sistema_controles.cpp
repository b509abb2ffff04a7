// UtilSistema: numeric entry and focus highlighting, and the handlers of
// Objeto_Aux they install.
#include <QPointer>
#include <QTimer>

#include <string>

#include "app/core/avisos.h"
#include "app/core/util_sistema.h"
#include "platform/format_settings.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/combo_box.h"
#include "toolkit/ui/db_edit.h"
#include "toolkit/ui/db_lookup_combo_box.h"
#include "toolkit/ui/db_memo.h"
#include "toolkit/ui/edit.h"
#include "toolkit/ui/list_box.h"

namespace marvolen {

namespace {

// The settings' decimal separator (an ASCII character in every settings the
// runtime knows).
QChar SeparadorDecimal() {
  return QChar::fromLatin1(platform::CurrentFormatSettings()->DecimalSeparator);
}

QString Formatear(const char* format, std::string_view text) {
  QString out = QString::fromUtf8(format);
  out.replace(QStringLiteral("%s"),
              QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  return out;
}

// A control the highlighting handles itself (not searched through): edits
// and memos (data-aware ones included), combo and list boxes, lookup combo
// boxes.
bool EsEditable(QWidget* widget) {
  return dynamic_cast<tk::TEdit*>(widget) || dynamic_cast<tk::TMemo*>(widget) ||
         dynamic_cast<tk::TComboBox*>(widget) || dynamic_cast<tk::TListBox*>(widget) ||
         dynamic_cast<tk::TDBLookupComboBox*>(widget);
}

// The data-aware controls keep a read-only flag of their own.
bool SoloLectura(QWidget* widget) {
  if (auto* dbEdit = dynamic_cast<tk::TDBEdit*>(widget)) return dbEdit->ReadOnly();
  if (auto* dbMemo = dynamic_cast<tk::TDBMemo*>(widget)) return dbMemo->ReadOnly();
  if (auto* lookup = dynamic_cast<tk::TDBLookupComboBox*>(widget)) return lookup->ReadOnly();
  if (auto* edit = dynamic_cast<tk::TEdit*>(widget)) return edit->ReadOnly();
  if (auto* memo = dynamic_cast<tk::TMemo*>(widget)) return memo->ReadOnly();
  return false;
}

// Whether the control can be edited now: enabled, not read-only, and for a
// data-aware control with a data source, its dataset inserting or editing
// (a dataset that only browses takes no typing).
bool EditableAhora(tk::TControl* control) {
  QWidget* widget = control->Widget();
  if (!widget->isEnabled() || SoloLectura(widget)) return false;
  if (auto* fieldControl = dynamic_cast<tk::TFieldControl*>(widget)) {
    if (tk::TDataSource* source = fieldControl->DataSource()) {
      const tk::TDataSet* data = source->DataSet();
      return data && (data->State() == tk::dsEdit || data->State() == tk::dsInsert);
    }
  }
  return true;
}

}  // namespace

// ---- Numeric entry ----------------------------------------------------------

void Control_Numerico(tk::TEdit* edit, uint8_t decimales, bool negativos) {
  if (!edit) return;
  auto* dbEdit = dynamic_cast<tk::TDBEdit*>(edit);
  if (dbEdit) {
    const tk::TDataSource* source = dbEdit->DataSource();
    const tk::TDataSet* data = source ? source->DataSet() : nullptr;
    if (!data || !data->Active()) {
      Mensaje(QStringLiteral("Error"), Formatear(kTextoCampoCerrado, edit->Name().toStdString()),
              kAvisoAtencion);
      return;
    }
  }
  edit->SetTag(negativos ? decimales + 10 : decimales);
  if (!edit->OnKeyPress)
    edit->OnKeyPress = [](tk::TObject* sender, QChar& key) {
      Objeto_Aux.Filtrar_Tecla_Numerica(sender, key);
    };
  // The field of a data edit takes only a number: a text that is none is
  // refused with a warning and the field keeps its value.
  if (tk::TField* field = dbEdit ? dbEdit->Field() : nullptr; field && !field->OnSetText) {
    if (decimales != 0)
      field->OnSetText = [](tk::TField* sender, const std::string& text) {
        Objeto_Aux.Validar_Texto_Real(sender, text);
      };
    else
      field->OnSetText = [](tk::TField* sender, const std::string& text) {
        Objeto_Aux.Validar_Texto_Entero(sender, text);
      };
  }
}

bool Es_Real(std::string_view texto) {
  double value = 0;
  if (texto.empty() || tk::TryTextToFloat(texto, value)) return true;
  Mensaje(QStringLiteral("Error"), Formatear(kTextoRealInvalido, texto), kAvisoAtencion);
  return false;
}

bool Es_Entero(std::string_view texto) {
  int32_t value = 0;
  if (texto.empty() || platform::TryStrToInt(texto, value)) return true;
  Mensaje(QStringLiteral("Error"), Formatear(kTextoEnteroInvalido, texto), kAvisoAtencion);
  return false;
}

bool Tiene_Signo(const tk::TEdit* edit) {
  if (!edit) return false;
  const QString text = edit->Text();
  return text.contains(u'-') || text.contains(u'+');
}

void tClaseAux::Filtrar_Tecla_Numerica(tk::TObject* sender, QChar& key) {
  auto* edit = dynamic_cast<tk::TEdit*>(sender);
  if (!edit || key.unicode() < 32) return;
  const QChar decimal = SeparadorDecimal();
  const auto tag = static_cast<int32_t>(edit->Tag());
  const int32_t position = edit->SelStart();
  const bool signed_ = Tiene_Signo(edit);
  bool accepted = false;
  if (key == decimal || key == u'.') {
    accepted = tag % 10 != 0 && !edit->Text().contains(decimal) && (position > 0 || !signed_);
    if (accepted) key = decimal;
  } else if (key == u'+') {
    accepted = position == 0 && !signed_;
  } else if (key == u'-') {
    accepted = tag >= 10 && position == 0 && !signed_;
  } else if (key >= u'0' && key <= u'9') {
    accepted = position > 0 || !signed_;
  }
  if (!accepted) key = QChar();
}

// ---- Focus highlighting -----------------------------------------------------

void Resaltar_Controles(QWidget* padre) {
  if (!padre) return;
  for (QObject* child : padre->children()) {
    if (!child->isWidgetType()) continue;
    auto* widget = static_cast<QWidget*>(child);
    if (widget->isWindow()) continue;
    tk::TControl* control = tk::ControlOf(widget);
    if (!control || !EsEditable(widget)) {
      Resaltar_Controles(widget);
      continue;
    }
    if (SoloLectura(widget)) continue;
    if (!control->OnEnter)
      control->OnEnter = [](tk::TObject* sender) { Objeto_Aux.Entrar_Control(sender); };
    if (!control->OnExit)
      control->OnExit = [](tk::TObject* sender) { Objeto_Aux.Salir_Control(sender); };
  }
}

void tClaseAux::Entrar_Control(tk::TObject* sender) {
  auto* control = dynamic_cast<tk::TControl*>(sender);
  if (!control) return;
  if (EditableAhora(control)) {
    Color_Previo = control->Color();
    control->SetColor(Color_Foco);
  }
  Formato_Previo.clear();
}

void tClaseAux::Salir_Control(tk::TObject* sender) {
  auto* control = dynamic_cast<tk::TControl*>(sender);
  if (!control) return;
  if (EditableAhora(control)) control->SetColor(Color_Previo);
  if (!Tomar_Validez()) {
    // The focus goes back once the focus change under way is done.
    QPointer<QWidget> widget = control->Widget();
    QTimer::singleShot(0, widget, [widget] {
      if (widget) tk::ControlOf(widget)->SetFocus();
    });
  }
}

}  // namespace marvolen
