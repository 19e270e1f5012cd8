#include "dbtool/dbferry_pages.h"

#include "engine/session/session_worker.h"
#include "frontend/message_box.h"

void ReportDatabaseSuccess(QWidget& progress) {
  ShowMessage(&progress, "Success to up/download DB !", QMessageBox::Information);
}

DbferryPages::DbferryPages() : SharedPages({}, DatabaseSessions(), ReportDatabaseSuccess) {}
