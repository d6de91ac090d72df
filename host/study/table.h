// A study's table (study.csv) and what is told of it (study.txt, the plots): one row per
// case in case order with the varied values as the cases were given them, the status,
// every quantity of the summary and the message of a case that did not complete.
#ifndef TEVRAK_HOST_STUDY_TABLE_H
#define TEVRAK_HOST_STUDY_TABLE_H

#include <string>
#include <vector>

#include "output/plot.h"
#include "study/design.h"

namespace tevrak_host::study {

struct StudyRow {
    long case_number = 0;              // from 1
    std::vector<std::string> values;   // one text per factor
    std::string status;                // completed, failed, stopped, crashed
    std::vector<double> kpis;          // NaN where the case gave none
    std::string message;               // one line
};

struct StudyTable {
    std::vector<std::string> factors;  // NAME.KEY
    std::vector<std::string> kpis;     // gear.DS_max, ..., end_time, ...
    std::vector<StudyRow> rows;
};

// The quantity columns of a scenario's instances: each instance's quantities, then the
// run's own.
std::vector<std::string> KpiColumns(const std::vector<std::string>& instances);

std::string TableCsv(const StudyTable& table);
// Reads a text TableCsv wrote; false with `error` (naming the line) otherwise.
bool ParseTableCsv(const std::string& text, StudyTable& table, std::string& error);

// What a study was: written beside its table (study-plan.txt) so that study merge can
// check that shards belong together and tell the whole.
struct StudyPlan {
    std::string title;
    std::string scenario;
    DesignKind design = DesignKind::Grid;
    long cases = 0;  // of the whole study
    unsigned long long seed = 0;
    std::vector<std::string> vary;  // NAME.KEY=SPEC, as given
    long shard = 0;                 // K of K/N; 0 for the whole
    long shards = 0;
};
std::string PlanText(const StudyPlan& plan);
bool ParsePlanText(const std::string& text, StudyPlan& plan, std::string& error);

// Per quantity: the statistics of the completed cases, and the rank correlation with
// each varied value; the text of study.txt.
std::string StudyText(const StudyPlan& plan, const std::vector<Factor>& factors, const StudyTable& table);

// The plots of a study in `directory` from its table `csv`: each quantity against each
// varied value, a heat map of a grid over two values, histograms for mc and the rank
// correlations as tornado bars.
std::vector<PlotLayout> StudyPlots(const StudyPlan& plan, const std::vector<Factor>& factors, const StudyTable& table,
                                   const std::string& directory, const std::string& csv);

// Spearman's rank correlation of x and y (average ranks for ties); NaN when either is constant.
double RankCorrelation(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace tevrak_host::study

#endif
