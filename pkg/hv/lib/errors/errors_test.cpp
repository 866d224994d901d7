/*
 * Pins the exact wording of the login error texts and of both hints for a user without projects,
 * including their line ends.
 */
#include "pkg/hv/lib/errors/errors.h"

#include <gtest/gtest.h>

namespace zevo::hv::lib::errors {
namespace {

TEST(ErrorsTest, TextsAndCauses) {
  EXPECT_EQ(InternalError("m").Text(), "m");
  // A cause with no text must leave the message as it is, without a dangling "; caused by: ".
  EXPECT_EQ(InternalError("m").WithCause(Error("")).Text(), "m");
  EXPECT_EQ(ErrKubeConfigNotWriteable("/k/config", Error("permission denied")).What(),
            "KUBECONFIG is set to a file that cannot be created or modified: /k/config; caused by: "
            "permission denied");
  EXPECT_EQ(NoProjectsExistMessage(false, "zevo"),
            "You don't have any projects. Contact your system administrator to request a "
            "project.\n");
  EXPECT_EQ(NoProjectsExistMessage(true, "zevo"),
            "You don't have any projects. You can try to create a new project, by running\n\n"
            "    zevo new-project <projectname>\n\n");
}

}  // namespace
}  // namespace zevo::hv::lib::errors
