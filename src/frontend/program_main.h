// The start of either program: the Qt application with the program's icon, the program's variant,
// its settings file (chosen by the variant's organisation and title and nothing else), then the
// wizard on the pages the program makes. Returns the process's exit code.
#pragma once

#include <functional>
#include <memory>

#include "frontend/wizard_app.h"
#include "platform/program_variant.h"

using PagesFactory = std::function<std::unique_ptr<WizardPages>()>;

[[nodiscard]] int RunProgram(int argc, char* argv[], const platform::ProgramVariant& variant, const PagesFactory& make_pages);
