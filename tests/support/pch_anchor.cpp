// The one source of a test area's precompiled-header target (cmake/VeskTesting.cmake): the
// headers every suite includes are compiled once with it, and the area's suites reuse them.
