// A tiny stand-in for the distribution's CAPI library, for the loader's tests: it exports the
// operations the link uses under libcapi20's names and keeps what it was called with, which the
// test reads through capi_fake_calls(). Built a second time without capi20_get_profile, as a
// library that lacks one operation.
#include <sys/time.h>

#include <cstdint>
#include <cstring>

namespace {

// What the library was called with, in the order of capi_fake_calls()' slots.
enum Slot { kConnections, kBlocks, kBlockLength, kPutApplId, kPutLength, kWaitMs, kProfileController, kSlots };
unsigned g_calls[kSlots] = {};
// Whether the one message of a registered application has been fetched.
bool g_fetched = false;
// CONNECT_CONF, message number 5, PLCI 0x101, Info 0.
unsigned char g_message[] = {0x0E, 0x00, 0x05, 0x00, 0x02, 0x81, 0x05, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned* capi_fake_calls() { return g_calls; }

__attribute__((visibility("default"))) unsigned capi20_isinstalled() { return 0; }

__attribute__((visibility("default"))) unsigned capi20_register(unsigned connections, unsigned blocks,
                                                                unsigned block_length, unsigned* appl_id) {
  g_calls[kConnections] = connections;
  g_calls[kBlocks] = blocks;
  g_calls[kBlockLength] = block_length;
  if (block_length < 128) return 0x1002;
  *appl_id = 5;
  g_fetched = false;  // each registration has its message waiting, also when a test runs again
  return 0;
}

__attribute__((visibility("default"))) unsigned capi20_release(unsigned appl_id) { return appl_id == 5 ? 0 : 0x1101; }

__attribute__((visibility("default"))) unsigned capi20_put_message(unsigned appl_id, unsigned char* message) {
  g_calls[kPutApplId] = appl_id;
  g_calls[kPutLength] = message[0] | (message[1] << 8);
  return 0;
}

__attribute__((visibility("default"))) unsigned capi20_get_message(unsigned, unsigned char** message) {
  if (g_fetched) return 0x1104;
  g_fetched = true;
  *message = g_message;
  return 0;
}

__attribute__((visibility("default"))) unsigned capi20_waitformessage(unsigned, struct timeval* timeout) {
  g_calls[kWaitMs] = static_cast<unsigned>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
  return g_fetched ? 0x1104 : 0;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_version(unsigned, unsigned char* buffer) {
  const std::uint32_t numbers[4] = {2, 0, 0x103, 7};
  std::memcpy(buffer, numbers, sizeof numbers);
  return buffer;
}

#ifndef CAPI_FAKE_WITHOUT_PROFILE
__attribute__((visibility("default"))) unsigned capi20_get_profile(unsigned controller, unsigned char* buffer) {
  g_calls[kProfileController] = controller;
  if (controller > 1) return 0x2002;
  std::memset(buffer, 0, 64);
  buffer[0] = controller == 0 ? 1 : 2;
  return 0;
}
#endif

}  // extern "C"
