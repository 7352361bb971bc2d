// The centred field for the staff member's code. Qt hides a centred field's placeholder while the field has
// the focus, and the field has it from launch, so the customer would first see an empty box: this field
// keeps showing its placeholder until something is typed. Main thread only; owned by its parent widget.
#pragma once

#include <QLineEdit>

namespace ondrava {

class CodeField : public QLineEdit {
public:
    explicit CodeField(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ondrava
