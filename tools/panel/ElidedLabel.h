#pragma once

#include <QLabel>

// A label that shortens its text with "…" to the width it is given, so that a
// long title cannot push the panel's layout about.
class TElidedLabel : public QLabel
{
public:
    explicit TElidedLabel(const QString &name, QWidget *parent = nullptr);

    void SetFullText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Elide();

    QString m_full;
};
