// main() of the benchmarks that drive the window: a QApplication on the
// offscreen platform unless another is asked for, and no modal boxes.
#include <QApplication>
#include <benchmark/benchmark.h>

#include "ui/uiservices.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    uiSetBoxHook([](const BoxCall &) { return boxResultOk; });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
