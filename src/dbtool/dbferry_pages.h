// dbferry's wizard pages: the shared pages with dbferry's database sessions and its report of a
// database moved.
#pragma once

#include "frontend/shared_pages.h"

class QWidget;

// dbferry's report of a session that moved the database: a message box over the progress dialog.
void ReportDatabaseSuccess(QWidget& progress);

class DbferryPages final : public SharedPages {
 public:
  DbferryPages();
};
