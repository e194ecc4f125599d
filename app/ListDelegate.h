#pragma once

#include <QFont>
#include <QItemDelegate>

// Paints a printer row: the name, below it the printer's note, the lock picture at the right
// edge for a printer that wants credentials, and a thin separator line under the row.
class ListDelegate : public QItemDelegate {
public:
    // The item data role that holds the printer's note.
    static constexpr int kNoteRole = Qt::UserRole;

    explicit ListDelegate(QObject* parent = nullptr) : QItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Derives both fonts and the row metrics from the view's font, once.
    void PrepareFonts(const QStyleOptionViewItem& option) const;

    mutable int m_focusTop = 3;
    mutable int m_nameTop = 3;
    mutable int m_noteTop = 0;
    mutable int m_textBottom = 0;
    mutable int m_separator = 0;
    mutable int m_rowHeight = 0;
    mutable bool m_prepared = false;
    bool m_drawSeparator = true;
    mutable QFont m_noteFont;
    mutable QFont m_nameFont;
};
