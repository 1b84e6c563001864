"""The project's test harness: what the end-to-end tests, the demo
(scripts/demo), the benchmark (bench/) and the fault soak (tests/soak)
share. scripts/screenshot.sh and deploy/nginx/check-config.sh use display and
nginx from the command line (python3 -m harness.display, harness.nginx), and
scripts/stage.sh is stage's.

  build      the build's facts (program, xattr stand-in, host names)
  authority  a test certificate authority and the hosts' certificates
  hosts      the hosts file of a run, and what each content host answers
  fault_host a Python HTTPS content host that can misbehave on purpose
  namespace  one run inside a private user, mount and network namespace
  manifest   runtime manifests built from a runtime's files
  runtimes   sample runtimes and their recording bin/java
  tree       snapshots of folder trees
  sentinel   what lies beside the runtime folder and must never change
  texts      the program's window texts: status texts and reports
  bounds     the time limits the program promises
  run        the plan of one run and its result, as the two sides hand them over
  program    runs of the shipped program against two content hosts
  window_trace the window's lines on standard error: each text it applies
  display    an X server for real windows, and photographs of them
  nginx      nginx with the project's content host configuration
  stage      a published folder on both hosts, a command run where they are

Import it with the tests folder on the module path (PYTHONPATH=tests); the
project's scripts and ctest set that.
"""
