// The protocol file, its text buffer and the dumps of CAPI messages.
#include "links/isdn/capi_protocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "links/isdn/capi_texts.h"
#include "logging/password_mask.h"

namespace isdn {

bool g_bIsdnVerbose = false;
bool g_bIsdnDetailTrace = false;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The process clock of the dumps starts with the program.
const auto kProgramStart = std::chrono::steady_clock::now();

std::chrono::milliseconds SinceProgramStart() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProgramStart);
}

struct ProtocolOutput {
  std::unique_ptr<std::FILE, FileCloser> file;
  std::string path;
  std::function<std::chrono::milliseconds()> clock;
};

ProtocolOutput& Output() {
  static ProtocolOutput output;
  return output;
}

// Cuts a text to what the text buffer holds (its last byte is the terminating NUL).
void CutToBuffer(std::string& text) {
  if (text.size() < kProtocolTextSize) return;
  text.resize(kProtocolTextSize - 1 - kProtocolTextCut.size());
  text += kProtocolTextCut;
}

void Emit(std::string text, int kind, std::span<const std::uint8_t> message) {
  if (!Output().file) return;
  CutToBuffer(text);
  ProtocolFileCallback(text, kind, message);
}

void AppendF(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string& text, const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n > 0) text.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
}

bool IsPlain(std::uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == ' ';
}

// The contents of a struct in wire form (whose size the decoder has checked).
std::span<const std::uint8_t> StructContents(CapiStruct s) {
  if (s[0] == 0xFF) return {s + 3, static_cast<std::size_t>(s[1] | (s[2] << 8))};
  return {s + 1, s[0]};
}

bool IsEmpty(CapiStruct s) { return s == nullptr || StructContents(s).empty(); }

// The data block of a DATA_B3 message, with a password's bytes masked.
void PrintDataBlock(std::string& text, const CapiMessage& message) {
  const std::uint8_t* data = CapiDataAddress(message);
  if (data == nullptr || message.DataLength == 0) return;
  const std::span<const std::uint8_t> block(data, message.DataLength);
  std::vector<bool> masked(block.size(), false);
  MaskPasswordRequests(block, masked);
  PrintCapiBytes(text, block, &masked);
}

}  // namespace

bool OpenProtocolFile(const std::string& path) {
  ProtocolOutput& output = Output();
  output.file.reset();
  output.path = path;
  output.file.reset(std::fopen(path.c_str(), "w"));
  return output.file != nullptr;
}

void CloseProtocolFile() { Output().file.reset(); }

bool ProtocolFileIsOpen() { return Output().file != nullptr; }

const std::string& ProtocolFilePath() { return Output().path; }

void ProtocolPrintf(const char* format, ...) {
  if (!Output().file) return;
  char buffer[kProtocolTextSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  std::string text(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
  if (static_cast<std::size_t>(n) >= sizeof buffer) text += kProtocolTextCut;  // cut again by Emit
  Emit(std::move(text), kProtocolLine, {});
}

void PrintCapiBytes(std::string& text, std::span<const std::uint8_t> bytes, const std::vector<bool>* masked) {
  bool in_run = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool hidden = masked != nullptr && i < masked->size() && (*masked)[i];
    if (!hidden && IsPlain(bytes[i])) {
      if (in_run) text += '>';
      in_run = false;
      text += static_cast<char>(bytes[i]);
      continue;
    }
    text += in_run ? ' ' : '<';
    in_run = true;
    if (hidden) text += "**";
    else AppendF(text, "%02x", bytes[i]);
  }
  if (in_run) text += '>';
}

void PrintCapiStruct(std::string& text, CapiStruct structure) {
  if (structure != nullptr) PrintCapiBytes(text, StructContents(structure));
}

void DumpCapiParameters(std::string& text, CapiMessage& message, int depth) {
  const std::string indent(static_cast<std::size_t>(1 + depth), ' ');
  const int width = 32 - depth;
  for (;;) {
    const CapiParameter& p = CapiParameterAt(message.parameter_list[message.list_index++]);
    if (p.kind == CapiParameterKind::kEnd) return;
    // The Data line shows the data block itself, wherever its address came from.
    if (p.kind == CapiParameterKind::kData64) continue;
    text += indent;
    switch (p.kind) {
      case CapiParameterKind::kByte: AppendF(text, "%-*s = 0x%02x\n", width, p.name, message.*p.byte_field); break;
      case CapiParameterKind::kWord: AppendF(text, "%-*s = 0x%04x\n", width, p.name, message.*p.word_field); break;
      case CapiParameterKind::kDword:
        if (p.dword_field == &CapiMessage::Data) {
          AppendF(text, "%-*s = ", width, p.name);
          PrintDataBlock(text, message);
          text += '\n';
        } else {
          AppendF(text, "%-*s = 0x%08lx\n", width, p.name, static_cast<unsigned long>(message.*p.dword_field));
        }
        break;
      case CapiParameterKind::kStruct: {
        AppendF(text, "%-*s = ", width, p.name);
        const CapiStruct s = message.*p.struct_field;
        if (IsEmpty(s)) text += "default";
        else PrintCapiStruct(text, s);
        text += '\n';
        break;
      }
      case CapiParameterKind::kStructOfStructs:
        if (message.*p.flag_field == 1) {
          AppendF(text, "%-*s = default\n", width, p.name);
          SkipCapiMembers(message);
        } else {
          AppendF(text, "%-*s\n", width, p.name);
          DumpCapiParameters(text, message, depth + 1);
        }
        break;
      case CapiParameterKind::kEnd:
      case CapiParameterKind::kData64: break;
    }
  }
}

void DumpCapiMessage(std::span<const std::uint8_t> message) {
  if (!Output().file) return;
  std::string text;
  if (message.size() < kCapiHeaderLength) {
    text = "\nCAPI message shorter than its header\n";
    Emit(std::move(text), kProtocolLine, {});
    return;
  }
  CapiMessage record;
  const CapiDecodeResult decoded = DecomposeCapiMessage(record, message);
  const CapiMessageEntry& entry = CapiMessageAt(CapiMessageIndex(message[4], message[5]));
  std::string name;
  if (entry.name != nullptr) name = entry.name;
  else name = std::string(Decode_Command(message[4])) + "." + Decode_Sub(message[5]);
  const auto& clock = Output().clock;
  const long long ms = (clock ? clock() : SinceProgramStart()).count();
  AppendF(text, "\n%-26s ID=%03d #0x%04x LEN=%04d     %02lld:%02lld:%02lld:%02lld\n", name.c_str(),
          message[2] | (message[3] << 8), message[6] | (message[7] << 8), message[0] | (message[1] << 8),
          ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms / 10 % 100);
  if (decoded == CapiDecodeResult::kOk) {
    record.list_index = 0;
    DumpCapiParameters(text, record, 1);
  } else if (decoded != CapiDecodeResult::kUnlisted) {
    text += "  The message does not fit its length: not decoded\n";
  }
  Emit(std::move(text), kProtocolMessageDump, message);
}

void ProtocolDataBlock(std::span<const std::uint8_t> block) {
  if (!Output().file) return;
  std::vector<bool> masked(block.size(), false);
  MaskPasswordRequests(block, masked);
  std::string text = "\nData block : ";
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (masked[i]) text += "**";
    else AppendF(text, "%02x", block[i]);
  }
  text += '\n';
  Emit(std::move(text), kProtocolLine, {});
}

void ProtocolFileCallback(std::string_view text, int kind, std::span<const std::uint8_t> message) {
  std::FILE* file = Output().file.get();
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  CapiMessage record;
  if (kind == kProtocolMessageDump && DecomposeCapiMessage(record, message) == CapiDecodeResult::kOk) {
    if (record.Info != 0) std::fprintf(file, "  Info 0x%04X: %s\n", record.Info, Decode_Info(record.Info));
    if (record.Reason != 0) std::fprintf(file, "  Reason 0x%04X: %s\n", record.Reason, Decode_Info(record.Reason));
    if (record.Reason_B3 != 0) {
      std::fprintf(file, "  Reason_B3 0x%04X: %s\n", record.Reason_B3, Decode_Info(record.Reason_B3));
    }
  }
  std::fflush(file);
}

void SetIsdnTraceLevel(int level) {
  g_bIsdnVerbose = level == 0 || level == 1;
  g_bIsdnDetailTrace = level == 0;
}

void SetProtocolClock(std::function<std::chrono::milliseconds()> clock) { Output().clock = std::move(clock); }

void ResetCapiProtocol() {
  ProtocolOutput& output = Output();
  output.file.reset();
  output.path.clear();
  output.clock = nullptr;
  g_bIsdnVerbose = false;
  g_bIsdnDetailTrace = false;
}

}  // namespace isdn
