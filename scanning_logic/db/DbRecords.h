#pragma once

#include <QDateTime>
#include <QString>

// Row records of the workspace database (all.db) and of the exam databases
// (exam.db). A query fills only the members its statement selects; the others
// keep these initial values.
namespace pm {

// One scanexam row of all.db.
struct SCAN_EXAM
{
    QString scanexam_id;
    QString exam_id;
    QString exam_name;
    QString course_id;
    QString course_name;
    QString course_code;
    QString exam_workspace;
    int scanexam_status = 0;
    int commit_count = 0;
    int exception_count = 0;
    int total_count = 0;
    QDateTime last_time;
    QDateTime create_time;
};

// One upload_task row of all.db with two columns of its scan exam.
struct UPLOAD_TASK
{
    QString upload_task_id;
    QString scanexam_id;
    QString exam_id;
    QString course_id;
    int batch_id = 0;
    int commit_id = 0;
    int status = 0;
    int upload_count = 0;
    int total_count = 0;
    QDateTime commit_time;
};

// One batch row of exam.db.
struct BATCH
{
    int batch_id = 0;
    QDateTime create_time;
    QDateTime last_time;
    int total_count = 0;
    int commit_count = 0;
    int exception_count = 0;
    QString batch_workspace;
    int batch_status = 0;
};

// One student row of exam.db. examRoomArrangement is written with the row but
// never read back into a record.
struct STUDENT
{
    QString examineeID;
    QString provinceCode;
    QString provinceName;
    QString cityCode;
    QString cityName;
    QString districtCode;
    QString districtName;
    QString unitID;
    QString unitName;
    QString unitNamePinyin;
    QString classID;
    QString className;
    QString examineeName;
    QString examineeNamePinyin;
    QString examSeatNo;
    int studentIDType = 0;
    QString norvelID;
    QString userCode;
    QString examCode;
    QString examSiteNo;
    int examSiteNum = 0;
    int uploadStatus = 0;
    QString uploadNorvelID;
};

// One student_surface row of exam.db.
struct STUDENT_SURFACE
{
    int surface_id = 0;
    int batch_no = 0;
    int batch_sheet_no = 0;
    int batch_surface_no = 0;
    int surface_num = 0;
    int commit_id = 0;
    QString local_path;
    QString remote_path;
    QString student_id;
    int paper_id = 0;
    int surface_status = 0;
    QString surface_result;
    int image_upload_status = 0;
    int paper_upload_status = 0;
    QDateTime create_time;
    QString schema_version;
    int student_match_type = 0;
};

// The submission a surface belonged to when that submission was taken back
// (its pages changed after they were submitted): the commit, the paper it was
// submitted as, the student it was submitted for, and whether that result had
// reached the platform. The sheets submitted together stay known by it after
// their paper merged with another one.
struct SURFACE_SUBMISSION
{
    int surface_id = 0;
    int commit_id = 0;
    int paper_id = 0;
    QString student_id;
    bool posted = false;
};

} // namespace pm
