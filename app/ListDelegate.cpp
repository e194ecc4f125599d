/*
 * Paints two-line list rows and tells the view how tall they are. Both paint and sizeHint call
 * PrepareFonts first, so whichever runs first fixes the fonts and metrics for the delegate's
 * lifetime. The metrics are offsets from a row's top, shared by all rows, which therefore have
 * equal height.
 */
#include "ListDelegate.h"

#include <QFontInfo>
#include <QPainter>
#include <QPixmap>

void ListDelegate::PrepareFonts(const QStyleOptionViewItem& option) const
{
    if (m_prepared) {
        return;
    }
    const QFontInfo info(option.font);
    m_noteFont = QFont(info.family(), static_cast<int>(info.pointSizeF()), 50);
    // The cast drops fractions: a 10 point view font gives an 11 point name, but 9 points give 9.9
    // and so 9 again.
    m_nameFont = QFont(info.family(), static_cast<int>(info.pointSizeF() * 11 / 10), 63);
    m_focusTop = 3;
    m_nameTop = 3;
    // With line spacings of 16 for the name and 14 for the note, the note starts at 19, the text
    // ends at 33, the separator lies at 37 and the row is 38 high, so the line falls on the row's
    // last pixel.
    m_noteTop = 3 + QFontMetrics(m_nameFont).lineSpacing();
    m_textBottom = m_noteTop + QFontMetrics(m_noteFont).lineSpacing();
    m_separator = m_textBottom + 4;
    m_rowHeight = m_textBottom + 5;
    m_prepared = true;
}

void ListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    PrepareFonts(option);
    // Disabled takes precedence over inactive when the palette group is chosen.
    QPalette::ColorGroup group = QPalette::Active;
    if (!(option.state & QStyle::State_Enabled)) {
        group = QPalette::Disabled;
    } else if (!(option.state & QStyle::State_Active)) {
        group = QPalette::Inactive;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPen textPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const QPen separatorPen(QBrush(QColor(200, 200, 200, 255)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    painter->save();
    drawBackground(painter, option, index);
    const QRect& rect = option.rect;
    if (m_drawSeparator) {
        painter->setPen(separatorPen);
        painter->drawLine(rect.left(), rect.top() + m_separator, rect.right(), rect.top() + m_separator);
    }

    // Right limit of both texts; a picture moves it left so that long texts are cut off before it.
    int right = rect.right();
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QPixmap>()) {
        const QPixmap picture = decoration.value<QPixmap>();
        if (!picture.isNull()) {
            painter->drawPixmap(rect.right() - picture.width(), (rect.top() + rect.bottom() - picture.height()) / 2,
                                picture);
            right = rect.right() - picture.width();
        }
    }

    painter->setPen(textPen);
    const QString name = index.data(Qt::DisplayRole).toString();
    if (!name.isEmpty()) {
        painter->setFont(m_nameFont);
        painter->drawText(QRect(QPoint(rect.left() + 5, rect.top() + m_nameTop), QPoint(right, rect.bottom())),
                          Qt::AlignLeft | Qt::AlignTop, name);
    }
    const QString note = index.data(kNoteRole).toString();
    if (!note.isEmpty()) {
        painter->setFont(m_noteFont);
        painter->drawText(QRect(QPoint(rect.left() + 5, rect.top() + m_noteTop), QPoint(right, rect.bottom())),
                          Qt::AlignLeft | Qt::AlignTop, note);
    }
    // The focus frame spans the full width but only the height of the texts, leaving the separator
    // outside.
    QStyleOptionViewItem focusOption(option);
    drawFocus(painter, focusOption,
              QRect(QPoint(rect.left(), rect.top() + m_focusTop), QPoint(rect.right(), rect.top() + m_textBottom)));
    painter->restore();
}

QSize ListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    PrepareFonts(option);
    // Width 0 makes no demand on the view; painting uses whatever width the row's rectangle has.
    return QSize(0, m_rowHeight);
}
