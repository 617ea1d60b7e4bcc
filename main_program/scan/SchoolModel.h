#pragma once

#include "DistinctValueFilter.h"

// Each school of a student model once, in the order of its first student: one
// column, the school name.
class SchoolModel : public DistinctValueFilter
{
    Q_OBJECT
public:
    explicit SchoolModel(QObject *parent = nullptr);

    static constexpr int kSchoolIdColumn = 7;
    static constexpr int kSchoolNameColumn = 8;

protected:
    int listColumn() const override { return kSchoolNameColumn; }
};
