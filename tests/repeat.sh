#!/bin/sh
# Runs the whole-program tests ROUNDS times in a row, then once more with
# every core kept busy by plain busy loops that this script starts and ends,
# so that a test that depends on the machine's speed shows itself.
# Usage: repeat.sh BUILD_DIR ROUNDS
set -u
build=$1
rounds=$2
cd "$build" || exit 1
round=1
while [ "$round" -le "$rounds" ]; do
  echo "== whole-program tests, round $round of $rounds"
  # Four at a time: the tests meet each other's load too, and the rounds stay short.
  ctest --output-on-failure -j 4 -E '^unit_tests$' || exit 1
  round=$((round + 1))
done

cores=$(nproc 2>/dev/null || echo 2)
echo "== whole-program tests with $cores busy loops"
busy=""
stop_busy() {
  [ -n "$busy" ] && kill $busy 2>/dev/null
  busy=""
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT TERM
i=0
while [ "$i" -lt "$cores" ]; do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
  i=$((i + 1))
done
ctest --output-on-failure -E '^unit_tests$'
status=$?
stop_busy
exit $status
