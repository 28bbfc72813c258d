/*
 * Checks that http::IsSecureChannelError is true for the nine listed codes, and false for three
 * other codes and 0.
 */
#include "http/SecureErrors.h"

#include <gtest/gtest.h>

namespace {

TEST(SecureErrorsTest, CertificateAndHandshakeErrorsOnly) {
  const struct {
    uint32_t error;
    bool secure;
  } cases[] = {{12037, true}, {12038, true}, {12045, true}, {12057, true}, {12157, true}, {12169, true},
               {12170, true}, {12179, true}, {12175, true}, {12007, false}, {12029, false}, {12002, false},
               {0, false}};
  // The code is printed so a failing row is known.
  for (const auto& c : cases) EXPECT_EQ(http::IsSecureChannelError(c.error), c.secure) << c.error;
}

}  // namespace
