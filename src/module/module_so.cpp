// The shared library's own translation unit. The four host entry points live in
// the framework; the link pulls them in and the version script exports only them.
