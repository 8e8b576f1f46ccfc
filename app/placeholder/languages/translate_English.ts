<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message><source>Dashboard</source><translation>Dashboard</translation></message>
    <message><source>Visualizer</source><translation>Visualizer</translation></message>
    <message><source>Set Language</source><translation>Set Language</translation></message>
    <message><source>MainWindow</source><translation>MainWindow</translation></message>
    <message><source>Online</source><translation>Online</translation></message>
</context>
<context>
    <name>DashboardFrame</name>
    <message><source>Dashboard</source><translation>Dashboard</translation></message>
    <message><source>Enter an IP Address</source><translation>Enter an IP Address</translation></message>
    <message><source>+ ADD NEW</source><translation>+ ADD NEW</translation></message>
</context>
</TS>
