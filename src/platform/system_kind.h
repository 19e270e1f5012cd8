// The exchange families both programs serve. Each program numbers them in its own order in the
// "System Type" setting (its system list); its ProgramVariant maps those numbers to these kinds
// once, and everything that decides by the system (version checks, pacing, FAST, display names)
// decides by the kind.
#pragma once

enum class SystemKind { kZel300, kZel300Exp, kZel100, kZel20, kToveBrix, kZel60, kToveBrixIp, kUnknown };

// The chosen system: the "System Type" setting read through the running program's numbering.
[[nodiscard]] SystemKind ChosenSystemKind();
