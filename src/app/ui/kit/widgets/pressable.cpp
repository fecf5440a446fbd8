/*
 * Gives a plain widget the keyboard and accessibility behaviour of a button. make_pressable
 * attaches a child object that filters the widget's events, runs the callback on Enter or Space
 * and shows a dashed frame while the widget has focus. An accessibility factory, installed once,
 * recognises such widgets by that child and presents them as buttons whose press action runs the
 * same callback. Mouse clicks are left to the widget's own handlers.
 */
#include "ui/kit/widgets/pressable.h"

#include "ui/kit/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The dashed frame over a pressable widget while it has the keyboard focus: its own styles
// (hover colours, level colours) know no focus look.
class FocusFrame : public QWidget {
public:
    explicit FocusFrame(QWidget* parent)
        : QWidget(parent) {
        setObjectName(u"focusFrame"_s);
        // The frame covers the whole widget, so without this it would swallow the clicks and hover
        // meant for what lies below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPen pen(theme::color(u"primary"_s), 1, Qt::DashLine);
        painter.setPen(pen);
        // drawRect reaches one pixel beyond the rectangle's width and height. For a widget 100 px
        // wide the line runs from pixel 1 to pixel 98, leaving one free pixel on either side.
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
};

// Owned by the widget; found by its object name.
class PressHandler : public QObject {
public:
    PressHandler(QWidget* widget, std::function<void()> press, const QString& name)
        : QObject(widget)
        , m_press(std::move(press))
        , m_name(name)
        , m_frame(new FocusFrame(widget)) {
        // The class has no meta-object of its own, so this name is what identifies it in
        // handler_of; no other direct child of the widget may use it.
        setObjectName(u"pressHandler"_s);
        widget->installEventFilter(this);
    }

    void press() const {
        if (m_press)
            m_press();
    }
    const QString& name() const { return m_name; }

protected:
    // Focus and resize events are only observed and still reach the widget; a key that presses is
    // consumed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
            m_frame->setGeometry(static_cast<QWidget*>(watched)->rect());
            // Children added after the handler, such as the labels of a NavItem, would otherwise
            // lie above the frame and hide it.
            m_frame->raise();
            m_frame->show();
            break;
        case QEvent::FocusOut:
            m_frame->hide();
            break;
        case QEvent::Resize:
            m_frame->setGeometry(static_cast<QWidget*>(watched)->rect());
            break;
        default:
            break;
        }
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, so that is accepted too. Combinations
        // such as Ctrl+Enter pass through and stay available as shortcuts.
        const bool presses =
            key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        if (presses && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                        key->key() == Qt::Key_Space)) {
            press();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_press;
    QString m_name;
    FocusFrame* m_frame;
};

// Only direct children are searched, so a container is not taken for pressable because of a
// pressable widget inside it. Null gives nullptr.
PressHandler* handler_of(const QObject* widget) {
    return widget ? widget->findChild<PressHandler*>(u"pressHandler"_s, Qt::FindDirectChildrenOnly)
                  : nullptr;
}

class PressableInterface : public QAccessibleWidget {
public:
    explicit PressableInterface(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button) {}

    // The name comes from the first source that has one: the widget's accessibleName, the name
    // given to make_pressable, then a label's text. Trimming removes the padding blanks of a chip,
    // so "  Late  3  " is read as "Late  3".
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        if (const QString own = widget()->accessibleName(); !own.isEmpty())
            return own;
        if (const PressHandler* h = handler_of(widget()); h && !h->name().isEmpty())
            return h->name();
        if (const auto* label = qobject_cast<const QLabel*>(widget()))
            return label->text().trimmed();
        return {};
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // The base class does not have to offer a press for a plain widget, so it is added, in
        // first place and without duplicates.
        if (!names.contains(pressAction()))
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            // The press may close the window that holds the widget.
            const QPointer<QWidget> guard(widget());
            if (const PressHandler* h = handler_of(guard))
                h->press();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

// Returning nullptr lets Qt ask the next factory, so widgets without a handler keep their usual
// interface.
QAccessibleInterface* pressable_factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType() || !handler_of(object))
        return nullptr;
    return new PressableInterface(static_cast<QWidget*>(object));
}

} // namespace

// A null widget is ignored, and a second call on the same widget keeps the first callback and
// name.
void make_pressable(QWidget* widget, std::function<void()> press, const QString& name) {
    // Factories installed later are asked first, so this one comes before the toolkit's own.
    static const bool installed = [] {
        QAccessible::installFactory(pressable_factory);
        return true;
    }();
    (void)installed;
    if (!widget || handler_of(widget))
        return;
    // The widget owns the handler as its parent. It has to exist before the accessibility query
    // below, because the factory accepts only widgets that already have one.
    new PressHandler(widget, std::move(press), name);
    // Makes the widget reachable by Tab as well as by click; without focus it would receive no key
    // presses.
    widget->setFocusPolicy(Qt::StrongFocus);
    // An interface made before (a name set earlier in the constructor) would stay cached as
    // a plain label's; the next query then comes back through the factory above.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
        made && !dynamic_cast<PressableInterface*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

bool is_pressable(const QWidget* widget) {
    return handler_of(widget) != nullptr;
}

} // namespace ui
