// dbferry: moves an exchange's database between the exchange and a .usr file.
#include "dbtool/dbferry_pages.h"
#include "frontend/program_main.h"

int main(int argc, char* argv[]) {
  return RunProgram(argc, argv, platform::kDbferryVariant, [] { return std::make_unique<DbferryPages>(); });
}
