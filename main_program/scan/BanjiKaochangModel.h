#pragma once

#include "DistinctValueFilter.h"

// Each class (or, with arrangement 1, each exam room) of a student model once,
// in the order of its first student; with a school id, only that school's.
class BanjiKaochangModel : public DistinctValueFilter
{
    Q_OBJECT
public:
    explicit BanjiKaochangModel(QObject *parent = nullptr);

    void setSchoolId(QString schoolId);
    void setArrangement(int arrangement);
    QString schoolId() const { return m_schoolId; }
    int arrangement() const { return m_arrangement; }

    static constexpr int kSchoolIdColumn = 7;
    static constexpr int kClassNameColumn = 11;
    static constexpr int kExamRoomColumn = 19;

protected:
    int listColumn() const override { return m_arrangement == 1 ? kExamRoomColumn : kClassNameColumn; }
    bool admits(int sourceRow) const override;
    bool readsColumn(int column) const override { return column == listColumn() || column == kSchoolIdColumn; }

private:
    int m_arrangement = 0;
    QString m_schoolId;
};
