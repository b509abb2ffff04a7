#pragma once
// Controls the exam windows build alike: a label placed by pixel, and a
// read-only memo in the info-tip colour with a vertical scroll bar over one
// field of a data source.

#include <QRect>
#include <QString>

class QWidget;

namespace tk {
class TDataSource;
class TDBMemo;
class TLabel;
}  // namespace tk

namespace marvolen {

tk::TLabel* Nueva_Etiqueta(QWidget* parent, const char* nombre, const QString& caption,
                           QRect sitio);
tk::TDBMemo* Nuevo_Memo_Lectura(QWidget* parent, const char* nombre, tk::TDataSource* origen,
                                const char* campo, QRect sitio);

}  // namespace marvolen
