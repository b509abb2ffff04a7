#include "toolkit/ui/db_text.h"

namespace tk {

TDBText::TDBText(QWidget* parent) : TLabel(parent) {
  SetAutoSize(false);
  dataLink_.SetControl(nullptr);
  dataLink_.OnDataChange = [this](TObject*) { DataChange(); };
}

TDBText::~TDBText() {
  dataLink_.ClearEvents();
}

void TDBText::DataChange() {
  TField* field = Field();
  // The text as it is: an "&" in the data is no accelerator mark.
  setText(field == nullptr ? QString() : QString::fromStdString(field->DisplayText()));
  if (AutoSize()) AdjustBounds();
}

}  // namespace tk
