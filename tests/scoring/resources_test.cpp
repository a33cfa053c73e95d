/*
 * Checks how scoring curves are found, read and turned into sampled maps. A name gets ".json"
 * added and is looked up in the host's folder if one is set, then in the library's own places,
 * with the built-in curves last. A missing or unreadable file raises ResourceFailure, while a
 * readable file with unsuitable content gives a map without samples. The host folder is a setting
 * shared by later calls, so the tests that set it use a fixture that clears it again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirl/scoring/bon_curves.hpp"
#include "mirl/scoring/resources.hpp"
#include "mirl/scoring/static_map.hpp"
#include "support/matchers.hpp"

namespace {

using Map = MIRLStaticMapInclusiveDomainVectorRange;

// Copies the samples, so the result stays usable after the map, often a temporary in these tests,
// is gone.
std::vector<double> samplesOf(const mirl::CurveMapPointer& map) {
  return {map->samples().begin(), map->samples().end()};
}

bool nonDecreasing(const std::vector<double>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Written as !(a <= b) so that a NaN sample counts as a break in the order; a > b would let it
    // pass.
    if (!(values[i - 1] <= values[i])) return false;
  }
  return true;
}

TEST(CurveResources, NamesCarryTheConfiguredPrefix) {
  EXPECT_EQ(mirl::curveResourceName("model.drain.curve"),
            std::string(MIRL_TEST_RESOURCE_PREFIX) + ".model.drain.curve");
}

// Pins the properties of the shipped curves that scoring depends on: sample count, rising order
// and end values. A replacement curve has to keep them.
TEST(CurveResources, TheShippedCurvesLoadFromTheBuildTreeWithTheirShapes) {
  const std::vector<double> direct = samplesOf(MIRLBONDirect::bonDirect()->bonDoubleMap());
  ASSERT_EQ(direct.size(), 101u);
  EXPECT_TRUE(nonDecreasing(direct));
  EXPECT_EQ(direct.front(), 1.0);
  EXPECT_EQ(direct.back(), 101.0);

  const std::vector<double> prediction = samplesOf(MIRLBONPrediction::bonPredict()->bonDoubleMap());
  ASSERT_EQ(prediction.size(), 201u);
  EXPECT_TRUE(nonDecreasing(prediction));
  // Index 100 is the middle of 201 samples, and 51 the middle of the scores 1 … 101.
  EXPECT_EQ(prediction[100], 51.0);  // on the forecast

  const auto post = MIRLBONPostAdjust::bonPostAdjust();
  const std::vector<double> adjustments = samplesOf(post->bonPostAdjustDoubleMap());
  ASSERT_EQ(adjustments.size(), 101u);
  EXPECT_TRUE(nonDecreasing(adjustments));
  for (double a : adjustments) EXPECT_TRUE(a >= -1 && a <= 1) << a;
  EXPECT_LT(post->adjustBONForLevel(80, 2.0f), 80u);  // low levels lower the score
  // At a full battery the adjustment leaves the score as it was.
  EXPECT_EQ(post->adjustBONForLevel(80, 100.0f), 80u);

  const auto drain = MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(-21, -1, 1, 101);
  // The drain samples are fractions from 0 to 1; the lookup stretches them over the range given at
  // construction, here 1 … 101. Rates outside −21 … −1 take the end samples, so −30 gives 1 and 0
  // gives 101.
  const std::vector<double> rates = samplesOf(drain->bonDoubleMap());
  ASSERT_EQ(rates.size(), 101u);
  EXPECT_TRUE(nonDecreasing(rates));
  EXPECT_EQ(rates.front(), 0.0);  // the fastest drain
  EXPECT_EQ(rates.back(), 1.0);   // the slowest
  EXPECT_EQ(drain->lookupForDrainRate(-30), 1.0f);
  EXPECT_EQ(drain->lookupForDrainRate(0), 101.0f);
}

TEST(CurveResources, KeepsIntegerSamplesAsIntegers) {
  const auto map = Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.five", 0, 100);
  ASSERT_TRUE(map->domainVector().has_value());
  EXPECT_EQ(*map->domainVector(), (mirl::Array{0, 25, 50.5, 75, 100}));
  // The kind of each number survives loading: 25 stays an integer and 50.5 a double.
  EXPECT_TRUE((*map->domainVector())[1].number().isInt64());
  EXPECT_TRUE((*map->domainVector())[2].number().isDouble());
  // 60 over 0 … 100 with five samples lies at index 60 × 4 / 100 = 2.4, nearest to 2, the sample
  // 50.5.
  EXPECT_EQ(map->map(60), 50.5);
}

// Unsuitable content is not an error at load time. It shows up later as NaN from every lookup, and
// as the lowest score, 1, from the post adjustment, so callers that need the curve must check
// domainVector.
TEST(CurveResources, AnythingButAnArrayOfNumbersGivesAMapWithoutSamples) {
  for (const char* name :
       {"mirl-test.invalid", "mirl-test.empty", "mirl-test.number", "mirl-test.text",
        "mirl-test.literal", "mirl-test.object", "mirl-test.mixed", "mirl-test.null-entry"}) {
    SCOPED_TRACE(name);
    const auto map = Map::initWithJSONDomainVectorDomainMinDomainMax(name, 0, 100);
    EXPECT_FALSE(map->domainVector().has_value());
    EXPECT_TRUE(map->samples().empty());
    for (double x : {-1.0, 0.0, 50.0, 100.0}) EXPECT_TRUE(std::isnan(map->map(x)));
    EXPECT_TRUE(std::isnan(MIRLBONDirect::initWithJsonResource(name)->lookupForBatteryLevel(50)));
    EXPECT_EQ(MIRLBONPostAdjust::bonPostAdjustWithJSONResource(name)->adjustBONForLevel(50, 50),
              1u);
  }
  // An empty array is valid content: domainVector is present but empty, which tells it apart from
  // the files above, although the lookup is NaN in both cases.
  const auto empty = Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.empty-array", 0, 1);
  ASSERT_TRUE(empty->domainVector().has_value());
  EXPECT_TRUE(empty->domainVector()->empty());
  EXPECT_TRUE(std::isnan(empty->map(0.5)));
}

TEST(CurveResources, AMissingResourceNamesTheFileAndThePlacesSearched) {
  const auto fails = [](const std::string& text) {
    return mirl_test::failsMentioning<mirl::ResourceFailure>(text);
  };
  // Returns a callable instead of loading at once, because the matcher has to run the load itself
  // to catch the failure.
  const auto load = [](const char* name) {
    return [name] { Map::initWithJSONDomainVectorDomainMinDomainMax(name, 0, 1); };
  };
  EXPECT_THAT(load("mirl-test.missing"),
              fails("curve resource \"mirl-test.missing.json\" not found; searched: "));
  EXPECT_THAT(load("mirl-test.missing"), fails(MIRL_TEST_RESOURCE_DIR));
  EXPECT_THAT([] { MIRLBONDirect::initWithJsonResource("mirl-test.missing"); },
              fails("mirl-test.missing.json"));
  // A name never reaches outside the resource directory.
  EXPECT_THAT(load("../resources/mirl-test.five"),
              fails("\"../resources/mirl-test.five.json\" not found"));
  // An empty name is not special: it is looked up as the file ".json" and reported missing.
  EXPECT_THAT(load(""), fails("\".json\" not found"));
}

TEST(CurveResources, AResourceThatCannotBeReadNamesTheFile) {
  // A directory under the curve's name counts as found but unreadable, so the message gives its
  // full path instead of the list of places searched.
  EXPECT_THAT([] { Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.directory", 0, 1); },
              mirl_test::failsMentioning<mirl::ResourceFailure>(
                  std::string("curve resource \"") + MIRL_TEST_RESOURCE_DIR +
                  "/mirl-test.directory.json\" cannot be read: it is a directory"));
}

// The same name is loaded twice with different content between; a cache keyed by name would answer
// {1, 2} both times.
TEST(CurveResources, AreReadAnewAtEveryConstruction) {
  const std::string path = std::string(MIRL_TEST_RESOURCE_DIR) + "/mirl-test.scratch.json";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next load opens the file.
  const auto write = [&path](const char* text) { std::ofstream(path, std::ios::trunc) << text; };
  write("[1, 2]");
  EXPECT_EQ(samplesOf(Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.scratch", 0, 1)),
            (std::vector<double>{1, 2}));
  write("[3]");
  EXPECT_EQ(samplesOf(Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.scratch", 0, 1)),
            (std::vector<double>{3}));
  std::remove(path.c_str());
}

// A folder of the host's own curves, set with mirl::setResourceDirectory for one test and
// removed again after it.
class HostResourceDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    directory_ = std::filesystem::temp_directory_path() /
                 ("mirl-host-curves-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    // The setting outlives the test object, so it is cleared before the folder is deleted;
    // otherwise later tests would still search a folder that no longer exists.
    mirl::setResourceDirectory({});
    std::filesystem::remove_all(directory_);
  }
  void write(const std::string& name, const char* text) const {
    std::ofstream(directory_ / (name + ".json"), std::ios::trunc) << text;
  }
  std::filesystem::path directory_;
};

TEST_F(HostResourceDirectory, IsSearchedFirstAndFallsBackForWhatItLacks) {
  const std::string drainName = mirl::curveResourceName("model.drain.curve");
  const auto drainSamples = [] {
    return samplesOf(MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(-21, -1, 1, 101)
                         ->bonDoubleMap());
  };
  // Taken before the host folder is set, as the baseline that must come back once the setting is
  // cleared.
  const std::vector<double> shipped = drainSamples();
  ASSERT_EQ(shipped.size(), 101u);

  // Two samples cannot be mistaken for the shipped 101, so the check below shows which file was
  // read.
  write(drainName, "[0.25, 0.5]");
  mirl::setResourceDirectory(directory_);
  EXPECT_EQ(mirl::resourceDirectory(), directory_);
  EXPECT_EQ(drainSamples(), (std::vector<double>{0.25, 0.5}));
  // A curve the host does not ship still comes from the library.
  EXPECT_EQ(samplesOf(MIRLBONDirect::bonDirect()->bonDoubleMap()).size(), 101u);

  mirl::setResourceDirectory({});
  EXPECT_TRUE(mirl::resourceDirectory().empty());
  EXPECT_EQ(drainSamples(), shipped);
}

TEST_F(HostResourceDirectory, ARelativePathIsTakenFromTheWorkingDirectoryOfTheCall) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(directory_.parent_path());
  mirl::setResourceDirectory(directory_.filename());
  // The working directory is restored before anything is checked. Had the relative path been kept
  // as given, it would now point below the restored directory, and both the comparison and the
  // load would fail.
  std::filesystem::current_path(before);
  EXPECT_EQ(mirl::resourceDirectory(), directory_);
  // Written after the folder was set: the folder is searched when a map is built, not listed in
  // advance.
  write("mirl-test.host-only", "[7]");
  EXPECT_EQ(samplesOf(Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.host-only", 0, 1)),
            (std::vector<double>{7}));
}

// The order of the message is the order of the search, so the host folder must follow "searched: "
// directly and the built-in curves must close the list.
TEST_F(HostResourceDirectory, AMissingResourceListsTheHostFolderFirstAndTheBuiltInCurvesLast) {
  mirl::setResourceDirectory(directory_);
  EXPECT_THAT([] { Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.missing", 0, 1); },
              mirl_test::failsMentioning<mirl::ResourceFailure>(
                  "not found; searched: " + directory_.string() + ", "));
  EXPECT_THAT([] { Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.missing", 0, 1); },
              mirl_test::failsMentioning<mirl::ResourceFailure>(
                  ", the library's built-in curves"));
}

}  // namespace
