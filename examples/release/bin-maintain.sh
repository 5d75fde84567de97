#!/bin/sh
echo "maintenance tasks"
