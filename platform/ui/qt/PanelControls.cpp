/*
 * Provides small input controls for panels: a right-aligned whole-number field, a pair of arrow
 * buttons and a password field. They know nothing of each other; refused text and steps leave
 * through callbacks, and whoever sets those decides what changes.
 */
#include "ui/PanelControls.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/NumberText.h"

namespace ui {

NumberField::NumberField(QWidget* parent) : QLineEdit(parent) { setAlignment(Qt::AlignRight); }

// Only checks: refused text stays in the field, and the caller learns of it from the callback and
// the false result.
bool NumberField::endEditing() {
  int v = 0;
  if (parseWholeNumber(text().toStdString(), &v)) return true;
  if (onRefusedText) onRefusedText(text().toStdString());
  return false;
}

// Text that does not parse reads as 0, just like a typed 0; endEditing() tells the two apart.
int NumberField::value() const {
  int v = 0;
  return parseWholeNumber(text().toStdString(), &v) ? v : 0;
}

void NumberField::setValue(int value) { setText(QString::fromStdString(formatWholeNumber(value))); }

Stepper::Stepper(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* up = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  up->setObjectName("up");
  auto* down = new QToolButton(this);
  down->setArrowType(Qt::DownArrow);
  down->setObjectName("down");
  for (QToolButton* b : {up, down}) {
    b->setFixedSize(15, 11);
    b->setAutoRaise(true);
    column->addWidget(b);
  }
  QObject::connect(up, &QToolButton::clicked, [this] { stepUp(); });
  QObject::connect(down, &QToolButton::clicked, [this] { stepDown(); });
}

void Stepper::stepUp() {
  if (onStep) onStep(1);
}

void Stepper::stepDown() {
  if (onStep) onStep(-1);
}

SecureField::SecureField(QWidget* parent) : QLineEdit(parent) { setEchoMode(QLineEdit::Password); }

// The result is copied out before wipe(), which leaves the field empty.
std::string SecureField::takeText() {
  QString typed = text();
  std::string out = typed.toStdString();
  typed.fill(QChar(' '));
  wipe();
  return out;
}

void SecureField::wipe() {
  setText(QString(text().size(), QChar(' ')));
  clear();
}

}  // namespace ui
