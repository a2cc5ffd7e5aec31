// TestCaFixture: a test fixture for TLS peers. The certificates are made once
// for the suite; each test trusts the test CA through the library's default
// paths and puts the old trust back afterwards. Base is the fixture it extends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "TestCertificates.h"
#include "TrustedCaFile.h"

namespace vandra::test {

template <typename Base = ::testing::Test>
class TestCaFixture : public Base {
protected:
    static void SetUpTestSuite() { certs_ = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(certs_->ok()) << certs_->error();
        trust_.emplace(certs_->caFile());
    }

    static const TestCertificates& certs() { return *certs_; }

    static inline std::unique_ptr<TestCertificates> certs_;

private:
    std::optional<TrustedCaFile> trust_;
};

}  // namespace vandra::test
