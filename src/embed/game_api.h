#pragma once
// What the game logic reaches from Lua: the one place that declares the module `tavelo`'s
// bindings above the engine. Every class, operation and field is declared with a description,
// and docs/lua-api.md (the reference) and docs/lua/tavelo.lua (the Lua language server's
// definitions) are written from those declarations by `tavelo api`.
//
// Classes, by subsystem: tavelo.DomainNameMgr; tavelo.NUVA (with NUVA.PushObject),
// tavelo.TolvarLibary, tavelo.SDKConstValue, tavelo.ResultInfo, tavelo.Algorithm;
// tavelo.NativeTools, tavelo.IMEPlugin; tavelo.Utility (with Utility.DisplayMetricsAndroid),
// tavelo.OstrelDebug, tavelo.ComponentExtensions, tavelo.ServerTime (and the table
// tavelo.DateTime), tavelo.Values, tavelo.enServerPort, tavelo.enTestServerPort,
// tavelo.enDebugServerPort, tavelo.enPreServerPort, tavelo.ReferenceCollector; and
// tavelo.Settings, the engine's settings store. tavelo.value(name) gives app values as texts.
//
// Main thread only, as the player's frames are: the bindings reach the statics and singletons
// of the subsystems, and the player of the process (Player::Current) for the settings store and
// the scene. A binding whose singleton does not exist yet raises a Lua error that says so.
#include "tavelo/game_api.h"
