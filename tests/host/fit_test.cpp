// The fit recovers known parameter sets from data the plug-in made: noise-free to a tight
// tolerance, with seeded noise of a known level within the bound its standard error
// predicts; a law that cannot follow the curve is reported as a misfit. The model value
// of a row is the element's own force through the exports.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "design/sweep.h"
#include "fit/fit_data.h"
#include "fit/fit_problem.h"
#include "fit/fit_report.h"
#include "fit/row_model.h"
#include "fit/student_t.h"
#include "session/plugin_session.h"

namespace {

using tevrak_host::fit::DataRow;
using tevrak_host::fit::FitData;
using tevrak_host::fit::FitRequest;
using tevrak_host::fit::FitResult;
using tevrak_host::fit::Fitter;
using tevrak_host::fit::ForceQuantity;
using tevrak_host::fit::ModelPoint;
using tevrak_host::fit::RowModel;

// How the data of a case is made through the plug-in.
enum class Source {
    RigiditySweep,  // FSTF over DS at DV = 0, both branches of the sweep
    FrictionSweep,  // FFRC over DV at DS = DS0
    Scattered,      // DF at scattered (DS, DV), as a dynamic record has them
};

struct RecoveryCase {
    const char* name;
    const char* list;                // the known set
    std::vector<std::string> free;
    Source source;
    double span;                     // DS [m] or DV [m/s] from -span to +span
    double noise;                    // [N]
};

void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }

const RecoveryCase kCases[] = {
    {"LinearWithBacklash", "1e5,,,,,,,,,,,,1m,-0.8m", {"C", "DSBKLU", "DSBKLL"}, Source::RigiditySweep, 2e-3, 0.5},
    {"ProgressiveSpring", "1e5,,,,,,,,500", {"C", "CPGR"}, Source::RigiditySweep, 3e-3, 2.0},
    {"DegressiveDamper", "0,200,,,,,,,,,,8", {"KVSC", "KDGR"}, Source::FrictionSweep, 2.0, 1.0},
    {"PolynomialSpringWithSecondStep",
     "1e5,,3e10,3,,,,,,,,,,,,,,,2m,-1.5m,1e6",
     {"C", "CMUL", "CEXP", "DSSTPU", "DSSTPL", "CSTP"},
     Source::RigiditySweep,
     3e-3,
     2.0},
    {"DampedContactWithBacklash",
     "1e5,50,,,,,,,,,,,1m,-1m,,2",
     {"C", "KVSC", "DSBKLU", "DSBKLL", "KBKL"},
     Source::Scattered,
     2.5e-3,
     0.5},
};

class Fit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error; }

    // Data of the known set, without noise.
    FitData MakeData(const RecoveryCase& c) {
        FitData data;
        data.file = std::string(c.name) + ".csv";
        if (c.source == Source::Scattered) {
            data.quantity = ForceQuantity::DF;
            data.has_ds = data.has_dv = data.ds_varies = data.dv_varies = true;
            std::mt19937 random(7);
            std::uniform_real_distribution<double> ds(-c.span, c.span);
            std::uniform_real_distribution<double> dv(-0.2, 0.2);
            std::vector<ModelPoint> points;
            for (int i = 0; i < 160; ++i) points.push_back({ds(random), dv(random)});
            RowModel model(session, ForceQuantity::DF, false);
            std::vector<double> forces;
            EXPECT_TRUE(model.Evaluate(c.list, points, forces, error)) << error;
            for (std::size_t i = 0; i < points.size(); ++i) {
                data.rows.push_back({points[i].ds, points[i].dv, forces[i], static_cast<long>(i) + 2});
            }
            return data;
        }
        tevrak_host::SweepSettings settings;
        settings.points = 50;
        const bool rigidity = c.source == Source::RigiditySweep;
        if (rigidity) {
            settings.ds_given = true;
            settings.ds_min = -c.span;
            settings.ds_max = c.span;
        } else {
            settings.dv_given = true;
            settings.dv_min = -c.span;
            settings.dv_max = c.span;
        }
        tevrak_host::SweepResult sweep;
        EXPECT_TRUE(tevrak_host::RunSweep(session, "known", c.list, settings, sweep, error)) << error;
        const tevrak_host::SweepTable& table = rigidity ? sweep.rigidity : sweep.friction;
        data.quantity = rigidity ? ForceQuantity::FSTF : ForceQuantity::FFRC;
        data.has_ds = data.ds_varies = rigidity;
        data.has_dv = data.dv_varies = !rigidity;
        long line = 2;
        for (const std::vector<double>& row : table.rows) {
            DataRow r;
            (rigidity ? r.ds : r.dv) = row[0];
            r.force = row[1];
            r.line = line++;
            data.rows.push_back(r);
        }
        return data;
    }

    static void AddNoise(FitData& data, double sigma) {
        std::mt19937 random(2024);
        std::normal_distribution<double> noise(0.0, sigma);
        for (DataRow& row : data.rows) row.force += noise(random);
    }

    // The known value of every free parameter, as the element holds it.
    std::vector<double> Known(Fitter& fitter, const RecoveryCase& c) {
        std::vector<double> values;
        EXPECT_TRUE(fitter.ValuesInForce(c.list, values, error)) << error;
        std::vector<double> known;
        for (const std::string& name : c.free) {
            for (std::size_t i = 0; i < fitter.parameters().size(); ++i) {
                if (fitter.parameters()[i].name == name) known.push_back(values[i]);
            }
        }
        return known;
    }

    static FitRequest Request(const RecoveryCase& c, double noise) {
        FitRequest request;
        request.free = c.free;
        request.noise = noise;
        request.max_starts = 8;
        return request;
    }

    tevrak_host::PluginSession session;
    std::string error;
};

class FitRecovery : public Fit, public ::testing::WithParamInterface<RecoveryCase> {};

// Values within this many standard errors of the known ones: a failure by chance is
// below one in ten thousand per value.
constexpr double kStandardErrors = 4.0;
// Without noise the fit meets the known values to this share.
constexpr double kExactShare = 1e-6;

TEST_P(FitRecovery, NoiseFreeDataGivesTheKnownSet) {
    const RecoveryCase& c = GetParam();
    const FitData data = MakeData(c);
    ASSERT_FALSE(data.rows.empty());
    Fitter fitter(session, data);
    ASSERT_TRUE(fitter.Prepare(Request(c, 0.0), error)) << error;
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    const std::vector<double> known = Known(fitter, c);
    for (std::size_t j = 0; j < known.size(); ++j) {
        const tevrak_host::fit::FreeParameter& p = result.parameters[j];
        EXPECT_NEAR(p.value, known[j], kExactShare * std::fabs(known[j])) << p.name << " in " << result.list;
    }
    EXPECT_FALSE(result.misfit) << result.list;
}

TEST_P(FitRecovery, NoisyDataGivesTheKnownSetWithinItsStandardErrors) {
    const RecoveryCase& c = GetParam();
    FitData data = MakeData(c);
    AddNoise(data, c.noise);
    Fitter fitter(session, data);
    ASSERT_TRUE(fitter.Prepare(Request(c, c.noise), error)) << error;
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    const std::vector<double> known = Known(fitter, c);
    for (std::size_t j = 0; j < known.size(); ++j) {
        const tevrak_host::fit::FreeParameter& p = result.parameters[j];
        ASSERT_TRUE(p.standard_error > 0.0 && std::isfinite(p.standard_error)) << p.name;
        EXPECT_LE(std::fabs(p.value - known[j]), kStandardErrors * p.standard_error)
            << p.name << " = " << p.value << " +- " << p.standard_error << ", known " << known[j];
        EXPECT_EQ(p.at_bound, 0) << p.name;
    }
    // The residual is the noise, and nothing else.
    EXPECT_NEAR(result.rms, c.noise, 0.2 * c.noise);
    EXPECT_FALSE(result.misfit) << "runs z " << result.runs_z << ", chi-square z " << result.chi_square_z;
    // The list printed is the list the statistics were computed with.
    std::vector<double> again;
    ASSERT_TRUE(fitter.EvaluateRows(result.list, again, error)) << error;
    EXPECT_EQ(again, result.model);
}

INSTANTIATE_TEST_SUITE_P(KnownSets, FitRecovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecoveryCase>& c) { return std::string(c.param.name); });

TEST_F(Fit, AProgressiveLawOnPolynomialDataLeavesMoreThanNoise) {
    const RecoveryCase polynomial = {"Polynomial", "1e5,,3e10,3", {"C", "CPGR"}, Source::RigiditySweep, 3e-3, 2.0};
    FitData data = MakeData(polynomial);
    AddNoise(data, polynomial.noise);
    Fitter fitter(session, data);
    ASSERT_TRUE(fitter.Prepare(Request(polynomial, polynomial.noise), error)) << error;
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    EXPECT_TRUE(result.misfit);
    EXPECT_GT(result.rms, 3.0 * polynomial.noise);
    EXPECT_GT(result.chi_square_z, 4.0);
    EXPECT_LT(result.runs_z, -4.0) << "the residuals follow the curve's shape, not the noise";
    const std::vector<std::string> warnings = tevrak_host::fit::FitWarnings(data, result, polynomial.noise);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.back().find("more than noise remains"), std::string::npos) << warnings.back();

    // Without the noise level the sign runs alone tell.
    Fitter blind(session, data);
    ASSERT_TRUE(blind.Prepare(Request(polynomial, 0.0), error)) << error;
    ASSERT_TRUE(blind.Run(result, error)) << error;
    EXPECT_TRUE(result.misfit);
}

TEST_F(Fit, AParameterWithoutEffectKeepsItsItemAndIsReported) {
    const RecoveryCase spring = {"Spring", "2e4", {"C", "KVSC"}, Source::RigiditySweep, 1e-3, 0.0};
    const FitData data = MakeData(spring);
    Fitter fitter(session, data);
    FitRequest request = Request(spring, 0.0);
    request.settings = {{"KVSC", "7"}};
    ASSERT_TRUE(fitter.Prepare(request, error)) << error;
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    EXPECT_TRUE(result.parameters[1].no_effect) << "DV is 0 in every row";
    EXPECT_EQ(result.list, "2e4,7");
    const std::vector<std::string> warnings = tevrak_host::fit::FitWarnings(data, result, 0.0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("KVSC changes no row's force (DV does not vary"), std::string::npos) << warnings[0];
}

TEST_F(Fit, ALawThatWouldGoNegativeEndsAtItsBound) {
    // A linear spring fitted with a progressive law: the data asks for CPGR < 0.
    const RecoveryCase degressive = {"Degressive", "1e5,,,,,,,,,,200", {"C", "CPGR"}, Source::RigiditySweep, 3e-3, 0.0};
    const FitData data = MakeData(degressive);
    Fitter fitter(session, data);
    ASSERT_TRUE(fitter.Prepare(Request(degressive, 0.0), error)) << error;
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    EXPECT_EQ(result.parameters[1].at_bound, -1) << result.list;
    EXPECT_EQ(result.parameters[1].value, 0.0);
    const std::vector<std::string> warnings = tevrak_host::fit::FitWarnings(data, result, 0.0);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("CPGR ended at its lower bound 0"), std::string::npos) << warnings[0];
}

// A coefficient walked towards its bound 0 reaches subnormal values, which the element
// does not read (it reads magnitudes from 1e-309 up): they are tried and written as 0,
// and every fitted value is the element's own reading of its text.
TEST_F(Fit, TrialValuesStayWithinWhatTheElementReads) {
    const RecoveryCase damper = {"Damper", "0,200", {"KVSC", "KPGR"}, Source::FrictionSweep, 2.0, 0.0};
    const FitData data = MakeData(damper);
    Fitter fitter(session, data);
    ASSERT_TRUE(fitter.Prepare(Request(damper, 0.0), error)) << error;
    for (double tiny : {3.4583858062943663e-316, -5e-324, 9.99e-309}) {
        const std::string list = fitter.ListWith({200.0, tiny}, {17, 17});
        EXPECT_EQ(list, ",200,,,,,,,,0") << tiny;
        std::vector<double> forces;
        EXPECT_TRUE(fitter.EvaluateRows(list, forces, error)) << error;
    }
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    std::vector<double> read;
    ASSERT_TRUE(fitter.ValuesInForce(result.list, read, error)) << error;
    for (const tevrak_host::fit::FreeParameter& p : result.parameters) {
        EXPECT_EQ(p.value, read[p.position]) << p.name << " in " << result.list;
    }
}

// A 95 % interval is the normal quantile of standard errors with a given noise level,
// and Student's t with the residual degrees of freedom with one the residuals estimate;
// the report says which.
TEST_F(Fit, IntervalsTakeStudentsTWhereTheNoiseIsEstimated) {
    const RecoveryCase& c = kCases[0];
    // Few rows over the whole curve: 28 degrees of freedom, where t and normal differ.
    const FitData all = MakeData(c);
    FitData data = all;
    data.rows.clear();
    const std::size_t step = all.rows.size() / 31;
    for (std::size_t i = 0; data.rows.size() < 31; i += step) data.rows.push_back(all.rows[i]);
    AddNoise(data, c.noise);
    for (double noise : {c.noise, 0.0}) {
        Fitter fitter(session, data);
        ASSERT_TRUE(fitter.Prepare(Request(c, noise), error)) << error;
        FitResult result;
        ASSERT_TRUE(fitter.Run(result, error)) << error;
        const std::string report = tevrak_host::fit::FitReport(data, result, fitter.held_list(), noise);
        if (noise > 0.0) {
            EXPECT_EQ(result.interval_factor, tevrak_host::fit::kNormalQuantile975);
            EXPECT_NE(report.find("95 % intervals: fitted +- 1.96 standard errors, normal (the noise level is given)"),
                      std::string::npos)
                << report;
        } else {
            ASSERT_EQ(result.degrees_of_freedom, 28) << report;
            EXPECT_NEAR(result.interval_factor, 2.04841, 1e-5);
            EXPECT_NE(report.find("95 % intervals: fitted +- 2.048 standard errors, Student's t with 28 degrees of "
                                  "freedom (the noise level is estimated from the residuals)"),
                      std::string::npos)
                << report;
        }
        const tevrak_host::fit::FreeParameter& p = result.parameters[0];
        const std::string interval = "[" + tevrak_host::fit::Short(p.value - result.interval_factor * p.standard_error) +
                                     ", " + tevrak_host::fit::Short(p.value + result.interval_factor * p.standard_error) +
                                     "]";
        EXPECT_NE(report.find(interval), std::string::npos) << report;
    }
}

TEST_F(Fit, ParametersTheDataCannotTellApartAreNamed) {
    // With CEXP = 1 the polynomial law is C d + CMUL d: only the sum of C and CMUL shows.
    const RecoveryCase same = {"SameSlope", "1e5,,1e5,1", {"C", "CMUL"}, Source::RigiditySweep, 1e-3, 0.0};
    FitData data = MakeData(same);
    AddNoise(data, 0.01);
    Fitter fitter(session, data);
    FitRequest request = Request(same, 0.0);
    request.settings = {{"CEXP", "1"}};
    ASSERT_TRUE(fitter.Prepare(request, error)) << error;
    FitResult result;
    ASSERT_TRUE(fitter.Run(result, error)) << error;
    ASSERT_EQ(result.indistinguishable.size(), 1u);
    EXPECT_EQ(result.indistinguishable[0].size(), 2u);
    const std::vector<std::string> warnings = tevrak_host::fit::FitWarnings(data, result, 0.0);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("the data cannot tell C and CMUL apart"), std::string::npos) << warnings[0];
}

// The element force of a row solves the element's own equation of it; it is the sum of
// the rigidity and the friction force it reports, in the linear regime (stamped into
// the matrix) and outside it (the force through the right-hand side).
TEST_F(Fit, TheRowForceIsTheElementsForce) {
    const std::vector<ModelPoint> points = {{-2e-3, 0.1}, {-0.5e-3, -0.05}, {0.0, 0.0}, {0.7e-3, 0.2}, {2.5e-3, -0.3}};
    for (const char* list : {"1e4,5", "1e5,50,,,,,,,,,,,1m,-1m,,2", "1e5,50,2e10,2,,,,,,,,,,,,,,,1.5m,-1.5m,1e6"}) {
        std::vector<double> df, fstf, ffrc;
        RowModel a(session, ForceQuantity::DF, false);
        RowModel b(session, ForceQuantity::FSTF, false);
        RowModel c(session, ForceQuantity::FFRC, false);
        ASSERT_TRUE(a.Evaluate(list, points, df, error)) << error;
        ASSERT_TRUE(b.Evaluate(list, points, fstf, error)) << error;
        ASSERT_TRUE(c.Evaluate(list, points, ffrc, error)) << error;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(df[i], fstf[i] + ffrc[i], 1e-9 * (std::fabs(df[i]) + 1.0)) << list << " at " << points[i].ds;
        }
    }
    // The linear spring-damper in closed form.
    std::vector<double> df;
    RowModel model(session, ForceQuantity::DF, false);
    ASSERT_TRUE(model.Evaluate("1e4,5", points, df, error)) << error;
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_NEAR(df[i], 1e4 * points[i].ds + 5.0 * points[i].dv, 1e-12);
}

TEST_F(Fit, RequestsTheFitCannotServe) {
    const RecoveryCase spring = {"Spring", "2e4", {"C"}, Source::RigiditySweep, 1e-3, 0.0};
    const FitData data = MakeData(spring);
    struct Bad {
        std::vector<std::string> free;
        std::vector<std::pair<std::string, std::string>> settings;
        const char* message;
    };
    const Bad bad[] = {
        {{"CC"}, {}, "--fit: the element has no parameter 'CC'"},
        {{"C", "C"}, {}, "--fit: C is named twice"},
        {{"FEXT"}, {}, "--fit: FEXT cannot be fitted: the element reports no value for it"},
        {{"DS0"}, {}, "--fit: DS0 cannot be fitted"},
        {{"C"}, {{"KVSC", "1,5"}}, "--set KVSC=1,5: a comma would end the list item"},
        {{"C"}, {{"KVSC", "damping"}}, "--set KVSC=damping: the element does not read 'damping' as a number"},
        {{"C"}, {{"KVSC", "1"}, {"KVSC", "2"}}, "--set: KVSC is given twice"},
        {{"C"}, {{"KVSCX", "1"}}, "--set KVSCX=1: the element has no parameter 'KVSCX'"},
    };
    for (const Bad& b : bad) {
        Fitter fitter(session, data);
        FitRequest request;
        request.free = b.free;
        request.settings = b.settings;
        EXPECT_FALSE(fitter.Prepare(request, error));
        EXPECT_EQ(error.rfind(b.message, 0), 0u) << error;
    }
    // Fewer rows than free parameters.
    FitData two = data;
    two.rows.resize(2);
    Fitter fitter(session, two);
    FitRequest request;
    request.free = {"C", "CMUL", "CEXP"};
    EXPECT_FALSE(fitter.Prepare(request, error));
    EXPECT_EQ(error, "Spring.csv:3: 2 data rows for 3 free parameters; a fit needs at least as many rows as free "
                     "parameters");
}

}  // namespace
