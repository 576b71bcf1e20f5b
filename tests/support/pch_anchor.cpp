// The one source of the suites' precompiled-header target (cmake/VeskTesting.cmake): the headers
// every suite includes are compiled once with it, and every suite reuses them.
