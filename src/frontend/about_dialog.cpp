#include "frontend/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "engine/ui/banner.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("aboutDialog");
  setWindowTitle("About " + Text(variant.title));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(DrawProgramIcon(Text(variant.icon_initials)));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->addWidget(new QLabel(Text(variant.program) + " (" + Text(variant.title) + ")", this));
  texts->addWidget(new QLabel("Version 1.0", this));
  texts->addWidget(new QLabel(Text(variant.about_text), this));
  row->addLayout(texts);
  layout->addLayout(row);
  AddOkButton(*this, *layout);
  KeepCaptionWhole(*this);
}
