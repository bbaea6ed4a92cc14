#pragma once
// SQL helpers shared by the store's files (store.cpp, store_team.cpp).

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/result.h"
#include "sqlite.h"

namespace quorlan::service::store_sql {

// Marks the team as changed so that every process rebuilds its snapshot.
Status bump_team_revision(sql::Database& db);
// Prepares, binds `values` to ?1, ?2, ... and runs one statement.
Status run(sql::Database& db, std::string_view query, std::initializer_list<sql::Value> values);
// A whole-number value the store keeps in its meta table.
Result<std::int64_t> meta_value(sql::Database& db, const char* name);

}  // namespace quorlan::service::store_sql
