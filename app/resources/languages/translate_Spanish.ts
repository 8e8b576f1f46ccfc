<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;Setting</source>
        <translation>&amp;Configuración</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Activos</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Tablero</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>Ventana principal</translation>
    </message>
    <message>
        <source>Malfunction</source>
        <translation>Avería</translation>
    </message>
    <message>
        <source>Powered by</source>
        <translation>Desarrollado por</translation>
    </message>
    <message>
        <source>Scanora</source>
        <translation>Scanora</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Seleccionados</translation>
    </message>
    <message>
        <source>Set Language</source>
        <translation>elegir lenguaje</translation>
    </message>
    <message>
        <source>Tagged</source>
        <translation>Etiquetados</translation>
    </message>
    <message>
        <source>Visualizer</source>
        <translation>Visualizador</translation>
    </message>
    <message>
        <source>Solvane</source>
        <translation>Solvane</translation>
    </message>
</context>
<context>
    <name>DashboardFrame</name>
    <message>
        <source>+ ADD NEW</source>
        <translation>+ AGREGAR</translation>
    </message>
    <message>
        <source>+ ADD NEW SENSOR MANUALLY</source>
        <translation>+ AGREGAR SENSOR MANUALMENTE</translation>
    </message>
    <message>
        <source>Adding a new sensor</source>
        <translation>Agregando un sensor nuevo</translation>
    </message>
    <message>
        <source>Dashboard</source>
        <translation>Tablero</translation>
    </message>
    <message>
        <source>Display all sensors</source>
        <translation>Mostrar todos los sensores</translation>
    </message>
    <message>
        <source>Enter an IP Address</source>
        <translation>Introduzca una dirección IP</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
    <message>
        <source>Labeled</source>
        <translation>Etiquetados</translation>
    </message>
    <message>
        <source>Malfunctioning</source>
        <translation>Con avería</translation>
    </message>
    <message>
        <source>NO SENSORS FOUND</source>
        <translation>NO SE ENCONTRARON SENSORES</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>En línea</translation>
    </message>
    <message>
        <source>Please check sensor connections, ensure you are searching the correct network and try again.</source>
        <translation>Compruebe las conexiones de los sensores, asegúrese de buscar en la red correcta e inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>Search network</source>
        <translation>Buscar en la red</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <translation>Buscando la red ...</translation>
    </message>
    <message>
        <source>Searching network...</source>
        <comment>set the text</comment>
        <translation>Buscando la red ...</translation>
    </message>
    <message>
        <source>Searching network....</source>
        <translation>Buscando la red ....</translation>
    </message>
    <message>
        <source>Selected</source>
        <translation>Seleccionados</translation>
    </message>
    <message>
        <source>Stop Searching</source>
        <translation>Detener la búsqueda</translation>
    </message>
    <message>
        <source>If your sensor is not found, see the troubleshooting section of the &lt;a href="https://example.invalid/scanora/guide"&gt;user guide&lt;/a&gt;.</source>
        <translation>Si no se encuentra su sensor, consulte la sección de solución de problemas de la &lt;a href="https://example.invalid/scanora/guide"&gt;guía del usuario&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>Search network</source>
        <comment>set the text</comment>
        <translation>Buscar en la red</translation>
    </message>
    <message>
        <source>Search again</source>
        <translation>Buscar de nuevo</translation>
    </message>
    <message>
        <source>Sensor</source>
        <translation>Sensor</translation>
    </message>
</context>
<context>
    <name>SensorStatusDetailFrame</name>
    <message>
        <source>37 C</source>
        <translation>37 C</translation>
    </message>
    <message>
        <source>45 C</source>
        <translation>45 C</translation>
    </message>
    <message>
        <source>65 C</source>
        <translation>65 C</translation>
    </message>
    <message>
        <source>&lt;b&gt;Installed:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Instalado:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Last Connected #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Última conexión #:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Manufacted:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Fabricado:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>&lt;b&gt;Serial #:&lt;/b&gt; </source>
        <translation>&lt;b&gt;N.º de serie:&lt;/b&gt; </translation>
    </message>
    <message>
        <source>APD TEMP:</source>
        <translation>TEMP. APD:</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
    <message>
        <source>LASER TEMP:</source>
        <translation>TEMP. LÁSER:</translation>
    </message>
    <message>
        <source>MODEL: Fjord</source>
        <translation>MODELO: Fjord</translation>
    </message>
    <message>
        <source>NO RETURN:</source>
        <translation>SIN RETORNO:</translation>
    </message>
    <message>
        <source>TURRET SPEED:</source>
        <translation>VELOCIDAD DE TORRETA:</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Too high</source>
        <translation>Demasiado alto</translation>
    </message>
    <message>
        <source>ZYNC TEMP:</source>
        <translation>TEMP. ZYNC:</translation>
    </message>
    <message>
        <source>&lt;b&gt;MAC Address:&lt;/b&gt; </source>
        <translation>&lt;b&gt;Dirección MAC:&lt;/b&gt; </translation>
    </message>
</context>
<context>
    <name>SensorStatusFrame</name>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
    <message>
        <source>CONNECT</source>
        <translation>CONECTAR</translation>
    </message>
    <message>
        <source>DISCONNECT</source>
        <translation>DESCONECTAR</translation>
    </message>
    <message>
        <source>Last seen: &lt;b&gt;</source>
        <translation>Ultima vez visto: &lt;b&gt;</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Desconectado</translation>
    </message>
</context>
<context>
    <name>VisualizeFrame</name>
    <message>
        <source>Frame</source>
        <translation>Marco</translation>
    </message>
</context>
</TS>
