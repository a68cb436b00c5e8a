#include "ui/settings_switch_row.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <mutex>

#include "ui/settings_switch_row_accessible.h"
#include "ui/ui_colors.h"

namespace {

const QColor trackOff{0x3A, 0x3A, 0x3A};
const QColor knobOff{0xBE, 0xBE, 0xBE};
const QColor subtitleInk{0x8A, 0x8A, 0x8A};

QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

}  // namespace

/// The drawn switch, with room around its 40 × 22 track for the halo; the row takes its clicks.
class SettingsSwitchRow::Switch final : public QWidget {
public:
    explicit Switch(SettingsSwitchRow* row) : QWidget(row), row_(row) {
        setFixedSize(52, 34);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double t = row_->knobPosition();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track(6, 6, 40, 22);
        const double knob = 16;
        const double inset = (track.height() - knob) / 2;
        const QRectF knobBox(track.left() + inset + (track.width() - knob - 2 * inset) * t,
                             track.top() + inset, knob, knob);
        painter.setPen(Qt::NoPen);
        if (row_->pressed_ || row_->underMouse()) {
            QColor halo = t > 0.5 ? UiColors::accent : QColor(Qt::white);
            halo.setAlpha(row_->pressed_ ? 46 : 26);
            painter.setBrush(halo);
            painter.drawEllipse(knobBox.center(), 14, 14);
        }
        if (row_->hasFocus()) {
            painter.setPen(QPen(UiColors::accent, 1.5));
            painter.setBrush(Qt::NoBrush);
            const QRectF ring = track.adjusted(-3, -3, 3, 3);
            painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
            painter.setPen(Qt::NoPen);
        }
        painter.setBrush(mix(trackOff, UiColors::accent, t));
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        painter.setBrush(mix(knobOff, Qt::black, t));
        painter.drawEllipse(knobBox);
    }

private:
    SettingsSwitchRow* row_;
};

SettingsSwitchRow::SettingsSwitchRow(QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(this)),
      subtitle_(new QLabel(this)),
      switch_(new Switch(this)),
      slide_(new QVariantAnimation(this)) {
    static std::once_flag accessibleFactory;
    std::call_once(accessibleFactory, [] {
        QAccessible::installFactory([](const QString& className, QObject* object) {
            auto* row = qobject_cast<SettingsSwitchRow*>(object);
            return className == QLatin1String("SettingsSwitchRow") && row != nullptr
                       ? static_cast<QAccessibleInterface*>(new SettingsSwitchRowAccessible(row))
                       : nullptr;
        });
    });

    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(48);

    for (QLabel* label : {title_, subtitle_}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    title_->setPalette(titlePalette);

    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    subtitle_->setFont(subtitleFont);
    QPalette subtitlePalette = subtitle_->palette();
    subtitlePalette.setColor(QPalette::WindowText, subtitleInk);
    subtitle_->setPalette(subtitlePalette);
    subtitle_->hide();

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    row->addLayout(texts, 1);
    row->addWidget(switch_, 0, Qt::AlignVCenter);

    slide_->setDuration(knobSlideMs);
    slide_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knobPosition_ = value.toDouble();
        switch_->update();
    });
}

void SettingsSwitchRow::setTitle(const QString& title) {
    if (title_->text() != title) {
        title_->setText(title);
        setAccessibleName(title);
    }
}

QString SettingsSwitchRow::title() const {
    return title_->text();
}

void SettingsSwitchRow::setSubtitle(const QString& subtitle) {
    if (subtitle_->text() != subtitle) {
        subtitle_->setText(subtitle);
        setAccessibleDescription(subtitle);
    }
    subtitle_->setVisible(!subtitle.isEmpty());
}

QString SettingsSwitchRow::subtitle() const {
    return subtitle_->text();
}

bool SettingsSwitchRow::hasSubtitle() const {
    return !subtitle_->isHidden();
}

void SettingsSwitchRow::setOn(bool on) {
    if (on_ == on) {
        return;
    }
    on_ = on;
    const double target = on ? 1 : 0;
    slide_->stop();
    if (isVisible()) {
        slide_->setStartValue(knobPosition_);
        slide_->setEndValue(target);
        slide_->start();
    } else {
        knobPosition_ = target;
        switch_->update();
    }
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void SettingsSwitchRow::requestToggle() {
    Q_EMIT toggled(!on_);
}

bool SettingsSwitchRow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            switch_->update();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void SettingsSwitchRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        switch_->update();
    }
}

void SettingsSwitchRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        return;
    }
    pressed_ = false;
    switch_->update();
    if (rect().contains(event->position().toPoint())) {
        requestToggle();
    }
}

void SettingsSwitchRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            requestToggle();
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}
