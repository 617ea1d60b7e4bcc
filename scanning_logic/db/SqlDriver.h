#pragma once

namespace pm {

// The Qt SQL driver of the local databases: SQLite, opened without a key.
inline constexpr const char kSqlDriverName[] = "QSQLITE";

} // namespace pm
