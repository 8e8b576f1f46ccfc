<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>MainWindow</name>
    <message><source>Dashboard</source><translation>Tablero</translation></message>
    <message><source>Visualizer</source><translation>Visualizador</translation></message>
    <message><source>Set Language</source><translation>elegir lenguaje</translation></message>
    <message><source>MainWindow</source><translation>Ventana principal</translation></message>
    <message><source>Online</source><translation>En línea</translation></message>
</context>
<context>
    <name>DashboardFrame</name>
    <message><source>Dashboard</source><translation>Tablero</translation></message>
    <message><source>Enter an IP Address</source><translation>Introduzca una dirección IP</translation></message>
    <message><source>+ ADD NEW</source><translation>+ AGREGAR</translation></message>
</context>
</TS>
