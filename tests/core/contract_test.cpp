// Contract breaches in a Release-style run: each cause (check and caller) is logged once, naming the
// culprit and the caller, and the program goes on.
#include "engine/core/contract.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/scene_tree.h"

// A checked operation and two distinct callers of it, exported and kept out of line so the
// breach can name them.
__attribute__((noinline)) void contract_test_checked_op(int handle) {
    lx::contract_breach("contract_test_checked_op", "dead handle " + std::to_string(handle));
}
__attribute__((noinline)) void contract_test_first_caller(int i) {
    contract_test_checked_op(i);
    asm volatile("");  // not a tail call: this frame stays on the stack
}
__attribute__((noinline)) void contract_test_second_caller() {
    contract_test_checked_op(9);
    asm volatile("");
}

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ContractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        was_ = lx::contract_abort();
        lx::set_contract_abort(false);
    }
    void TearDown() override { lx::set_contract_abort(was_); }
    bool was_ = false;
};

TEST_F(ContractTest, EachCauseIsLoggedOnceNamingTheCulpritAndTheCaller) {
    const size_t before = lx::contract_breach_count();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 50; ++i) contract_test_first_caller(i);  // every frame of a run: one line
    contract_test_second_caller();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "contract_test_checked_op: dead handle"), 2u) << err;
    EXPECT_EQ(count(err, "(called from contract_test_first_caller(int))"), 1u) << err;
    EXPECT_EQ(count(err, "(called from contract_test_second_caller())"), 1u) << err;
    EXPECT_NE(err.find("dead handle 0 "), std::string::npos) << err;
    EXPECT_EQ(lx::contract_breach_count(), before + 2);
}

// A child whose destructor frees its parent, which is the one destroying it: a second free.
TEST_F(ContractTest, FreeingANodeWhileItIsBeingDestroyedIsABreach) {
    struct Clinger : lx::Node {
        Clinger() : lx::Node("Clinger") {}
        ~Clinger() override {
            if (owner) owner->free_now();
        }
        lx::Node* owner = nullptr;
    };
    ::testing::internal::CaptureStderr();
    {
        lx::SceneTree tree;
        lx::Node* parent = tree.root()->add<lx::Node>("Parent");
        parent->add<Clinger>()->owner = parent;
        parent->free_now();
        EXPECT_EQ(tree.root()->child_count(), 0u);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("free_now: node 'Parent' is already being freed"), std::string::npos) << err;
}

// Whatever the build, a program that asks to stop at a breach stops there with the cause's line.
TEST(ContractDeathTest, AnAbortingRunStopsAtTheFirstBreach) {
    EXPECT_DEATH(
        {
            lx::set_contract_abort(true);
            contract_test_first_caller(4);
        },
        "contract_test_checked_op: dead handle 4 \\(called from contract_test_first_caller\\(int\\)\\)");
}

}  // namespace
