// Tracker interface: sizing, creation, configuration and sub-functions.
#include <gtest/gtest.h>

#include "mot_test_support.h"

using namespace mot_test;

TEST(MotInterface, Versions) {
  EXPECT_EQ(VCA_MOT_GetVersion(), 0x08202625u);
  EXPECT_EQ(MOT_ASSO_GetVersion(), 0x0800235Au);
}
