#pragma once
// Makes the app's classes known by name: the delegate class that the process entry launches and
// the plugin classes that the web shell's configuration names. Called once before launch.
void registerAppClasses();
