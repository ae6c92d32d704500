// The decompressor tests' fixture: a fresh member header and run state for each test,
// the archive stream closed afterwards.
#pragma once
#include <gtest/gtest.h>

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/garble.h"
#include "decode/stream_builder.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov::test {

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        crc32_init_table();
        header = ArchiveHeader{};
        run.banner_printed = true;  // fatal reports without the banner
        run.output_file = nullptr;
        options.password = nullptr;
        reset_password_cursor();
    }
    void TearDown() override {
        stream_close();
        if (run.output_file) std::fclose(run.output_file);
        run.output_file = nullptr;
        options.password = nullptr;
    }
};

}  // namespace qov::test

// The statement must end the run with exactly "Bad file data".
#define EXPECT_BAD_DATA(statement)                                                              \
    EXPECT_EXIT(                                                                                \
        {                                                                                       \
            ::qov::test::route_stdout_to_stderr();                                              \
            statement;                                                                          \
        },                                                                                      \
        ::testing::ExitedWithCode(1), "\nBad file data\n$")
