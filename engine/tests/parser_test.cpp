// The model parser's three passes and the run records, on the kit's canonical networks and on
// small hand-made ones.
#include <gtest/gtest.h>

#include "parser_fixture.h"

using namespace parsertest;

namespace {

TEST(ModelParser, KitNetworksBuildWithinTheirReportedSizes)
{
    for (char which : {'a', 'b', 'c'}) {
        Parsed p = parseKit(which);
        ASSERT_EQ(p.v2Code, 0) << which;
        ASSERT_EQ(p.dryCode, 0) << which;
        ASSERT_EQ(p.buildCode, 0) << which;
        ASSERT_EQ(p.runCode, 0) << which;
        EXPECT_GE(p.v2.entry[0].size, p.model()->totalBytes) << which;
        EXPECT_GE(p.dry.entry[0].size, p.model()->totalBytes) << which;
        EXPECT_GE(p.v2.entry[1].size, p.model()->highWater) << which;
        EXPECT_GE(p.v2.entry[1].size, p.dry.entry[1].size) << which;
    }
}

} // namespace
TEST(ModelParserDebug, Print)
{
    for (char which : {'a', 'b', 'c'}) {
        Parsed p = parseKit(which);
        printf("%c v2 %u/%u dry %u/%u total %u hw %u perBatch %u inbuf %u type %u layers %u runs %u\n", which,
               p.v2.entry[0].size, p.v2.entry[1].size, p.dry.entry[0].size, p.dry.entry[1].size, p.model()->totalBytes,
               p.model()->highWater, p.model()->perBatchBytes, p.model()->inputBufferBytes,
               p.model()->typeBufferBytes, p.model()->layerCount, p.batchState()->runCount);
        for (uint32_t i = 0; i < p.batchState()->runCount; ++i) {
            auto& r = p.batchState()->runs[i];
            printf("  %s | %s | type %u in %u [%u %u] out %x bytes %u net %u\n", r.inText, r.outText, r.type,
                   r.inputCount, r.inputIndexes[0], r.inputIndexes[1], r.outputData.pa, r.outputBytes, r.netOutput);
        }
    }
}
