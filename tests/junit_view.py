"""A JUnit report as junitparser reads it, printed as JSON on standard output.

junitparser (Debian's python3-junitparser) is a consumer of JUnit reports we
did not write: tst_junitreport compares what it reads with what the runs were.
Exit 1, with the reason on standard error, when it cannot read the file.
"""

import json
import sys

from junitparser import JUnitXml


def counts(element, names):
    # Each read before any that is missing: junitparser fills a missing count
    # by counting, and then writes its own counts over those in the file.
    return {name: getattr(element, name) for name in names}


def main(path):
    report = JUnitXml.fromfile(path)
    if not isinstance(report, JUnitXml):
        sys.exit("the top element is not <testsuites>")
    view = {"totals": counts(report, ("tests", "failures", "errors")), "suites": []}
    for suite in report:
        cases = []
        for case in suite:
            cases.append({
                "name": case.name,
                "classname": case.classname,
                "passed": case.is_passed,
                "results": [{"kind": result._tag, "message": result.message,
                             "text": result.text} for result in case.result],
                "out": case.system_out,
                "err": case.system_err,
            })
        view["suites"].append({
            "name": suite.name,
            "counts": counts(suite, ("tests", "failures", "errors", "skipped")),
            "cases": cases,
        })
    json.dump(view, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main(sys.argv[1])
