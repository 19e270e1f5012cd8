// The simulated ISDN line and exchange with the simulated libcapi20 loaded and installed as the
// CAPI that the ISDN link uses, for tests that run a whole ISDN session; when the object goes, the
// exchange and the network stop, and the link's CAPI layer is reset and left without a library.
//
// Threads: made and destroyed on the test's thread, with no session running.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_library.h"
#include "sim/capi/isdn_exchange.h"

namespace sim {

class InstalledIsdnLine {
 public:
  explicit InstalledIsdnLine(IsdnLineScript script)
      : exchange_(std::make_unique<IsdnExchange>(std::move(script))),
        library_(CapiSimLibraryFolder() + "/libcapi20.so.3") {
    EXPECT_TRUE(library_.Loaded()) << library_.Reason();
    isdn::ResetCapiLayer();
    isdn::InstallCapi(&library_);
  }
  ~InstalledIsdnLine() {
    exchange_.reset();
    isdn::ResetCapiLayer();
    isdn::InstallCapi(nullptr);
  }
  InstalledIsdnLine(const InstalledIsdnLine&) = delete;
  InstalledIsdnLine& operator=(const InstalledIsdnLine&) = delete;

  [[nodiscard]] IsdnExchange& Exchange() { return *exchange_; }

 private:
  std::unique_ptr<IsdnExchange> exchange_;
  isdn::CapiLibrary library_;
};

}  // namespace sim
