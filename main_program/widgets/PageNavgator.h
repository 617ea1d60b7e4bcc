#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// The page bar under a paged table: numbered page buttons around the current
// page, jumps to the first and last page, gap marks, previous and next and a
// box to type a page number. It holds the paging state and asks its owner to
// load a page through loadPage; the owner reports the total back through
// setTotalCount. It never loads anything itself.
class PageNavgator : public QWidget
{
    Q_OBJECT

public:
    explicit PageNavgator(QWidget *parent = nullptr);

    // Moves to page (at least 1) without asking for it; a page beyond the
    // page count raises the count and forgets the total.
    void setCurrentPage(int page);
    // Takes the owner's number of records (at least 0); the current page goes
    // back to 1 when it no longer exists.
    void setTotalCount(int count);
    // Asks for the current page again.
    void reload();

    int pageSize() const { return m_pageSize; }
    int totalCount() const { return m_totalCount; }
    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_currentPage; }

    // Query parameters that travel with every loadPage; assigned by the owner.
    QMap<QString, QString> params;

signals:
    void loadPage(int page, int pageSize, QMap<QString, QString> params);

private:
    void buildForm();
    void onPageButtonClicked(QPushButton *button);
    void onPageBoxReturn();
    void goTo(int page);
    void refresh();

    int m_pageSize = 20;
    int m_totalCount = 0;
    int m_pageCount = 1;
    int m_currentPage = 1;

    QLabel *m_total = nullptr;
    QPushButton *m_prev = nullptr;
    QPushButton *m_first = nullptr;
    QPushButton *m_leftGap = nullptr;
    QPushButton *m_left[5] = {};  // m_left[i - 1] shows currentPage - i
    QPushButton *m_current = nullptr;
    QPushButton *m_right[5] = {}; // m_right[i - 1] shows currentPage + i
    QPushButton *m_rightGap = nullptr;
    QPushButton *m_last = nullptr;
    QPushButton *m_next = nullptr;
    QLineEdit *m_pageBox = nullptr;
};
