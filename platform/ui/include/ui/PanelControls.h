// Small controls of settings panels: a number field that refuses what is
// not a whole number, a stepper with an up and a down arrow, and a secure
// field whose text does not outlive its use.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <string>

namespace ui {

class NumberField : public QLineEdit {
 public:
  explicit NumberField(QWidget* parent);
  // Ends editing: a text that is not a whole number calls onRefusedText
  // and returns false; the text stays for the user to mend.
  bool endEditing();
  // The number shown; 0 when the text is not a number.
  int value() const;
  void setValue(int value);
  std::function<void(const std::string& text)> onRefusedText;
};

class Stepper : public QWidget {
 public:
  explicit Stepper(QWidget* parent);
  // Called with +1 for the up arrow, -1 for the down arrow.
  std::function<void(int step)> onStep;
  void stepUp();
  void stepDown();
};

class SecureField : public QLineEdit {
 public:
  explicit SecureField(QWidget* parent);
  // The text, after which the field is emptied and its buffer overwritten.
  std::string takeText();
  // Empties the field, overwriting its buffer.
  void wipe();
};

}  // namespace ui
