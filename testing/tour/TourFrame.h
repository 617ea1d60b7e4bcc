#pragma once

// A window drawn with a caption bar for the tour's pictures.

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace tour {

// Offscreen windows have no frame: for its picture the window is held in a
// frame with a caption bar that shows its title (as it stands when the frame
// is made), and given back afterwards.
class Framed
{
public:
    explicit Framed(QWidget *window) : m_window(window), m_flags(window->windowFlags())
    {
        // The size the window takes as a window of its own.
        window->show();
        QCoreApplication::processEvents();
        const QSize size = window->size();
        m_frame.setObjectName(QStringLiteral("tourFrame"));
        m_frame.setStyleSheet(QStringLiteral("#tourFrame{background:#d9dede;}"
                                             "#tourCaption{color:#333333;font-size:13px;padding:4px 8px;}"));
        auto *layout = new QVBoxLayout(&m_frame);
        layout->setContentsMargins(1, 0, 1, 1);
        layout->setSpacing(0);
        auto *caption = new QLabel(window->windowTitle(), &m_frame);
        caption->setObjectName(QStringLiteral("tourCaption"));
        layout->addWidget(caption);
        window->setParent(&m_frame, Qt::Widget);
        window->setFixedSize(size);
        layout->addWidget(window);
        window->show();
        m_frame.adjustSize();
        m_frame.show();
    }
    ~Framed()
    {
        m_frame.layout()->removeWidget(m_window);
        m_window->setMinimumSize(0, 0);
        m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_window->setParent(nullptr, m_flags);
    }
    QWidget *widget() { return &m_frame; }

private:
    QWidget m_frame;
    QWidget *m_window;
    Qt::WindowFlags m_flags;
};

} // namespace tour
