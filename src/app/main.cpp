/*
 * Hands the arguments and standard streams to Main, whose result becomes the exit status.
 */
#include <iostream>

#include "app/cli.h"

int main(int argc, char** argv) { return tavelo::app::Main(argc, argv, std::cout, std::cerr); }
